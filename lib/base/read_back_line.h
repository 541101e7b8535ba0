#pragma once

#include <string>

namespace orvel {

/// What a step stopped by a signal says, read from what the step left
/// rather than chosen beforehand (a file compared with what it was): the
/// guard asks for it once the programs orvel runs have ended, so that a
/// writer let finish has done its work or not by then. `line` may be called
/// from a signal handler: it does only what one may (stat, lock-free
/// atomics), and the text it returns stays whole until the guard it was
/// given to is gone.
class ReadBackLine {
 public:
  virtual const std::string& line() const noexcept = 0;

 protected:
  ~ReadBackLine() = default;
};

}  // namespace orvel

#pragma once

#include <string>

namespace orvel {

/// What a step stopped by a signal says, read from what the step left
/// rather than chosen beforehand: the ending asks for it once the programs
/// orvel runs have ended, so that a writer let finish has done its work or
/// not by then. `line` is called from a signal handler: it may do only what
/// one may (stat, read, lock-free atomics), and the text it returns must
/// stay whole until the guard it was given to is gone.
class StopLine {
 public:
  virtual const std::string& line() const noexcept = 0;

 protected:
  ~StopLine() = default;
};

}  // namespace orvel

#pragma once

#include <functional>
#include <string>

#include "lib/base/ending.h"

namespace orvel {

/// A wait that a signal may end but must not end silently: a change sent to
/// a service and not yet answered, which may be applied whatever ends the
/// process now. While this lives, a signal that ends the run (`end_run`)
/// says `line` on standard error last, after the programs orvel runs have
/// ended and its temporaries are gone.
///
/// The first made of those alive is the one said: a step held under
/// `FinishOnSignal` says its own lines.
class SaidOnSignal {
 public:
  explicit SaidOnSignal(std::string line);
  /// The line `line` gives at the ending, once the programs orvel runs have
  /// ended: what a file holds, read back then (`StopLine`).
  explicit SaidOnSignal(std::function<std::string()> line);
  SaidOnSignal(const SaidOnSignal&) = delete;
  SaidOnSignal& operator=(const SaidOnSignal&) = delete;

 private:
  StopLine line_;
};

}  // namespace orvel

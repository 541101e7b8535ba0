#pragma once

#include <string>

#include "lib/base/atomic_file.h"
#include "lib/base/ending.h"
#include "lib/base/error.h"

namespace orvel::skills {

/// What an install ended by a signal says, so that a run stopped between
/// two skill folders tells which agents have the new copy. While this
/// lives, a signal that ends the run (`end_run`) says the line last given,
/// once the programs the install runs have ended and the temporary being
/// written is gone (`RemovedOnSignal`).
///
/// One at a time.
class StoppedInstall {
 public:
  explicit StoppedInstall(std::string line);
  StoppedInstall(const StoppedInstall&) = delete;
  StoppedInstall& operator=(const StoppedInstall&) = delete;

  /// The line a signal says from now on.
  void say(std::string line);

  /// The line a signal says from now on, made by `line` at the ending once
  /// the install's programs have ended: what a file they write holds, read
  /// back then (`StopLine`). What `line` reads must outlive the next `say`.
  void say_by(StopLine::Line line);

  /// Puts `staged` in place and says `line` from then on, as one step: an
  /// ending that begins between them waits until both are done, so the
  /// line never misses a copy in place.
  Status commit(StagedFile& staged, std::string line);

 private:
  StopLine line_;
};

}  // namespace orvel::skills

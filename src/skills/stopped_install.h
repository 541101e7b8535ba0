#pragma once

#include <signal.h>

#include <string>

#include "lib/base/atomic_file.h"
#include "lib/base/error.h"
#include "lib/base/read_back_line.h"

namespace orvel::skills {

/// What an install ended by a signal says, so that a run stopped between
/// two skill folders tells which agents have the new copy. While this
/// lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM remove the temporary file
/// being written (`RemovedOnSignal`), end the programs the install runs,
/// write the line last given to standard error and end the process with
/// 128 + the signal's number, as a shell reports it. A signal the process
/// ignores stays ignored, and one with a handler of its own keeps it.
///
/// One at a time: a signal's action belongs to the whole process.
class StoppedInstall {
 public:
  explicit StoppedInstall(std::string line);
  /// Gives the signals back their former actions.
  ~StoppedInstall();
  StoppedInstall(const StoppedInstall&) = delete;
  StoppedInstall& operator=(const StoppedInstall&) = delete;

  /// The line a signal says from now on.
  void say(std::string line);

  /// The line a signal says from now on, read from what the install's
  /// work left once its programs have ended: `line` must outlive the next
  /// `say`.
  void say_by(const ReadBackLine& line);

  /// Puts `staged` in place and says `line` from then on, as one step: a
  /// signal that comes between them is taken once both are done, so the
  /// line never misses a copy in place. An install runs on one thread, so
  /// the signals held back there are held back for the process.
  Status commit(StagedFile& staged, std::string line);

 private:
  struct sigaction saved_[4] {};
  bool installed_[4] {};
};

}  // namespace orvel::skills

#pragma once

#include <signal.h>

#include <filesystem>

namespace orvel {

/// A temporary file of the program's own that must not outlive the process
/// when a signal ends it (Ctrl-C, a closed terminal, `kill`): while this
/// lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM first remove the file, then
/// end the process as they would have. A signal the process ignores stays
/// ignored, and one that has a handler of its own keeps it. SIGKILL cannot
/// be caught: what it leaves is for a later run to find by its name.
///
/// One at a time: a signal's action belongs to the whole process.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::filesystem::path& path);
  /// Stops watching and gives the signals back their former actions; the
  /// file stays.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  struct sigaction saved_[4] {};
  bool installed_[4] {};
};

}  // namespace orvel

#pragma once

#include <signal.h>

#include <filesystem>

namespace orvel {

/// A temporary file of the program's own that must not outlive the process
/// when a signal ends it (Ctrl-C, a closed terminal, `kill`): while this
/// lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM first remove the file, then
/// end the process, and the programs it runs (`end_child_groups`), as they
/// would have. A signal the process ignores stays
/// ignored, and one that has a handler of its own keeps it. SIGKILL cannot
/// be caught: what it leaves is for a later run to find by its name.
///
/// One at a time: a signal's action belongs to the whole process.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::filesystem::path& path);
  /// The same for a directory of the program's own that holds only files
  /// (a key pair being made), open as `dir_fd` for as long as this lives:
  /// its files go, then the directory.
  RemovedOnSignal(const std::filesystem::path& dir, int dir_fd);
  /// Stops watching and gives the signals back their former actions; the
  /// file stays.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  void install();
  struct sigaction saved_[4] {};
  bool installed_[4] {};
};

}  // namespace orvel

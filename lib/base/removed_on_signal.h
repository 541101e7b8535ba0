#pragma once

#include <filesystem>

namespace orvel {

/// A temporary file of the program's own that must not outlive the run
/// when a signal ends it (Ctrl-C, a closed terminal, `kill`): while this
/// lives, the run's ending (`end_run`) removes it once the programs the
/// process runs have ended. SIGKILL cannot be caught: what it leaves is for
/// a later run to find by its name.
///
/// Several may live at once, on any threads (a staged index beside a
/// staged credential file); the ending removes every file watched then.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::filesystem::path& path);
  /// The same for a directory of the program's own that holds only files
  /// (a key pair being made), open as `dir_fd` for as long as this lives:
  /// its files go, then the directory.
  RemovedOnSignal(const std::filesystem::path& dir, int dir_fd);
  /// Stops watching; the file stays.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  void watch(const std::filesystem::path& path, int dir_fd);
  int slot_ = -1;
};

/// Removes every file and directory a `RemovedOnSignal` watches now: a step
/// of the run's ending.
void remove_files_kept_from_signals();

}  // namespace orvel

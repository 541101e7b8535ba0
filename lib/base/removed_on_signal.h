#pragma once

#include <signal.h>

#include <filesystem>

namespace orvel {

/// A temporary file of the program's own that must not outlive the process
/// when a signal ends it (Ctrl-C, a closed terminal, `kill`): while this
/// lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM end the programs the process
/// runs (`end_children`), then remove the file and end the process, as they
/// would have. A signal the process ignores stays
/// ignored, and one that has a handler of its own keeps it: a handler that
/// ends the process (`FinishOnSignal`) removes the file itself with
/// `remove_files_kept_from_signals`. SIGKILL cannot be caught: what it
/// leaves is for a later run to find by its name.
///
/// Several may live at once, on any threads (a staged index beside a
/// staged credential file): the signals are taken while the first lives and
/// given back when the last goes; a signal removes every file watched then.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::filesystem::path& path);
  /// The same for a directory of the program's own that holds only files
  /// (a key pair being made), open as `dir_fd` for as long as this lives:
  /// its files go, then the directory.
  RemovedOnSignal(const std::filesystem::path& dir, int dir_fd);
  /// Stops watching, and once none is left gives the signals back their
  /// former actions; the file stays.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  void watch(const std::filesystem::path& path, int dir_fd);
  int slot_ = -1;
};

/// Removes every file and directory a `RemovedOnSignal` watches now. Safe in
/// a signal handler: for a handler that ends the process its own way.
void remove_files_kept_from_signals();

}  // namespace orvel

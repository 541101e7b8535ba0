#pragma once

// What an update puts beside the executable while it replaces it, and the
// clearing of what an interrupted one left there.

#include <sys/types.h>

#include <filesystem>

#include "lib/base/error.h"

namespace orvel {

/// The new release, written beside the executable before it is renamed over it.
std::filesystem::path staged_path(const std::filesystem::path& dir, pid_t pid);
/// The backup's private name while it is made.
std::filesystem::path backup_temporary_path(const std::filesystem::path& dir, pid_t pid);
/// The previous program, kept until the new one is verified.
std::filesystem::path backup_path(const std::filesystem::path& executable);

/// One update's hold on the directory of the executable it replaces.
///
/// The backup's name carries no process id, so the lock is what says whose
/// it is: an update holds it from before it writes anything there until it
/// is done, and the kernel lets go of it when the process ends in any way,
/// SIGKILL included. Whoever holds it therefore knows that any backup there
/// belongs to an update that is no longer running, and two updates never
/// replace the program at once.
class UpdateDirLock {
 public:
  /// Waits until no other update holds `dir`, visibly and not for ever
  /// (`lock_waiting`): Ctrl-C or the limit is the error. A directory that
  /// cannot be locked (some network file systems) gives a lock that is not
  /// held.
  static Result<UpdateDirLock> acquire(const std::filesystem::path& dir);

  UpdateDirLock(UpdateDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UpdateDirLock& operator=(UpdateDirLock&&) = delete;
  UpdateDirLock(const UpdateDirLock&) = delete;
  ~UpdateDirLock();

  bool held() const { return fd_ >= 0; }

 private:
  explicit UpdateDirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// Removes what interrupted updates left beside `executable`: staged files
/// and backup temporaries whose process, named in the file, is gone, and,
/// when `lock` is held, the backup. Files of an update still running are
/// left alone. Failures are ignored: a leftover is found again next time.
void remove_interrupted_update_files(const std::filesystem::path& executable, const UpdateDirLock& lock);

}  // namespace orvel

#pragma once

// What an update puts beside the executable while it replaces it, and the
// clearing of what an interrupted one left there.

#include <sys/types.h>

#include <filesystem>

#include "lib/base/error.h"

namespace orvel {

/// The new release, written beside the executable before it is renamed over it.
std::filesystem::path staged_path(const std::filesystem::path& dir, pid_t pid);

/// One update's hold on the directory of the executable it replaces, so that
/// two updates never replace the program at once. The kernel lets go of it
/// when the process ends in any way, SIGKILL included.
class UpdateDirLock {
 public:
  /// Waits until no other update holds `dir`, visibly and not for ever
  /// (`lock_waiting`): Ctrl-C or the limit is the error. A directory that
  /// cannot be locked (some network file systems) gives a lock that is not
  /// held.
  static Result<UpdateDirLock> acquire(const std::filesystem::path& dir);
  /// The lock only if no other update holds `dir` now; else one that is not
  /// held. Never waits.
  static UpdateDirLock try_acquire(const std::filesystem::path& dir);

  UpdateDirLock(UpdateDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UpdateDirLock& operator=(UpdateDirLock&&) = delete;
  UpdateDirLock(const UpdateDirLock&) = delete;
  ~UpdateDirLock();

  bool held() const { return fd_ >= 0; }

 private:
  explicit UpdateDirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// Removes what interrupted updates left beside `executable`, and only that:
/// the staged files, and the backups that earlier releases kept, named as
/// ours, and "<name>.bak" only where such a backup says that the update made
/// it and it is still that very file (the same inode).
/// Every update holds the directory's lock while any of these files of its
/// own exist, so under `held` they are all leftovers, whichever process (of
/// whichever pid namespace) made them. Without the lock nothing is removed.
/// Failures are ignored: a leftover is found again next time.
void remove_interrupted_update_files(const std::filesystem::path& executable, const UpdateDirLock& held);

}  // namespace orvel

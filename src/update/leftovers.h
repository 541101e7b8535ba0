#pragma once

// What an update puts beside the executable while it replaces it, and the
// clearing of what an interrupted one left there.

#include <sys/types.h>

#include <filesystem>

#include "lib/base/error.h"

namespace orvel {

/// The new release, written beside the executable before it is renamed over it.
std::filesystem::path staged_path(const std::filesystem::path& dir, pid_t pid);
/// The previous program's second name, which one update alone makes and
/// keeps until the new program is verified: its process id says whose it is.
std::filesystem::path own_backup_path(const std::filesystem::path& dir, pid_t pid);
/// The same name once the update has given the previous program the usual
/// backup name as well: it says that the file under that name is the
/// update's (while it is the same inode), not one someone else put there.
std::filesystem::path paired_backup_path(const std::filesystem::path& dir, pid_t pid);
/// The backup's usual name beside the executable, "<name>.bak", which it
/// gets as well only while nothing else has that name.
std::filesystem::path backup_path(const std::filesystem::path& executable);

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
/// the staged files and backups named with the id of a process that is gone,
/// and "<name>.bak" only where such a backup says that the update made it
/// and it is still that very file (the same inode).
/// Files of an update still running are left alone. Failures are ignored:
/// a leftover is found again next time.
void remove_interrupted_update_files(const std::filesystem::path& executable);

}  // namespace orvel

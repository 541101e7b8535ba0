#include "src/update/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/base/atomic_file.h"

namespace orvel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagedPrefix = ".orvel.update.";
// Earlier releases kept the previous program under a second name until the
// new one was verified; "backup-bak" said that they had given it the usual
// backup name too. A release killed then left them.
constexpr std::string_view kOwnBackupPrefix = ".orvel.backup.";
constexpr std::string_view kPairedBackupPrefix = ".orvel.backup-bak.";

// Whether `name` is `prefix` followed by a process id, as our names are.
bool named_as_ours(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return ec == std::errc() && end == name.data() + name.size() && pid > 0;
}

// The backup's usual name beside the executable: "<name>.bak".
fs::path backup_path(const fs::path& executable) {
  fs::path backup = executable;
  backup.replace_extension("bak");
  return backup;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

fs::path staged_path(const fs::path& dir, pid_t pid) {
  return dir / (std::string(kStagedPrefix) + std::to_string(pid));
}

namespace {

// The directory opened for its lock, or -1.
int open_dir(const fs::path& dir) {
  int fd;
  do {
    fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<UpdateDirLock> UpdateDirLock::acquire(const fs::path& dir) {
  const int fd = open_dir(dir);
  if (fd < 0) return UpdateDirLock(-1);
  UpdateDirLock lock(fd);
  Status locked = lock_waiting(fd, dir);
  // A wait the user stopped, or gave up on, ends the update; a directory
  // that cannot be locked at all does not.
  if (!locked && !locked.error().os_code()) return std::move(locked).error();
  if (!locked) return UpdateDirLock(-1);
  return lock;
}

UpdateDirLock UpdateDirLock::try_acquire(const fs::path& dir) {
  const int fd = open_dir(dir);
  if (fd < 0) return UpdateDirLock(-1);
  UpdateDirLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return UpdateDirLock(-1);
  return lock;
}

UpdateDirLock::~UpdateDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

void remove_interrupted_update_files(const fs::path& executable, const UpdateDirLock& held) {
  // A process id says nothing here: the update that made a file may run in
  // another pid namespace, where the same number is another process or none.
  if (!held.held()) return;
  const fs::path dir = executable.parent_path();
  const fs::path usual_backup = backup_path(executable);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const bool paired = named_as_ours(name, kPairedBackupPrefix);
    if (!paired && !named_as_ours(name, kStagedPrefix) && !named_as_ours(name, kOwnBackupPrefix)) continue;
    // The usual name first: once the paired name is gone, nothing would tell
    // that the usual one was the update's.
    if (paired && usual_backup != executable && same_file(usual_backup, it->path()))
      (void)::unlink(usual_backup.c_str());
    (void)::unlink(it->path().c_str());
  }
}

}  // namespace orvel

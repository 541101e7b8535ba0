#include "src/update/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/base/atomic_file.h"

namespace orvel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagedPrefix = ".orvel.update.";
constexpr std::string_view kBackupTemporaryPrefix = ".orvel.backup.";

// The process id in a name made by `staged_path` or `backup_temporary_path`.
std::optional<pid_t> owner_of(std::string_view name) {
  for (std::string_view prefix : {kStagedPrefix, kBackupTemporaryPrefix}) {
    if (!name.starts_with(prefix)) continue;
    name.remove_prefix(prefix.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
  }
  return std::nullopt;
}

bool is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

fs::path staged_path(const fs::path& dir, pid_t pid) {
  return dir / (std::string(kStagedPrefix) + std::to_string(pid));
}

fs::path backup_temporary_path(const fs::path& dir, pid_t pid) {
  return dir / (std::string(kBackupTemporaryPrefix) + std::to_string(pid));
}

fs::path backup_path(const fs::path& executable) {
  fs::path backup = executable;
  backup.replace_extension("bak");
  return backup;
}

Result<UpdateDirLock> UpdateDirLock::acquire(const fs::path& dir) {
  int fd;
  do {
    fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return UpdateDirLock(-1);
  UpdateDirLock lock(fd);
  Status locked = lock_waiting(fd, dir);
  // A wait the user stopped, or gave up on, ends the update; a directory
  // that cannot be locked at all does not.
  if (!locked && !locked.error().os_code()) return std::move(locked).error();
  if (!locked) return UpdateDirLock(-1);
  return lock;
}

UpdateDirLock::~UpdateDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

void remove_interrupted_update_files(const fs::path& executable, const UpdateDirLock& lock) {
  const fs::path dir = executable.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<pid_t> owner = owner_of(it->path().filename().native());
    // Our own id on a leftover is a recycled one; staging replaces it anyway.
    if (owner && *owner != ::getpid() && is_gone(*owner)) (void)::unlink(it->path().c_str());
  }
  if (lock.held()) (void)::unlink(backup_path(executable).c_str());
}

}  // namespace orvel

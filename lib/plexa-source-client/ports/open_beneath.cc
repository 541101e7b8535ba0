#include "lib/plexa-source-client/ports/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace orvel::source_client {

int open_flags_for(OpenedKind kind) {
  // Non-blocking so that the open itself never waits (a named pipe's open
  // for reading waits for a writer); `keep_if_kind` undoes it once the
  // descriptor is known to be a file or directory.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  return kind == OpenedKind::Directory ? flags | O_DIRECTORY : flags;
}

Result<int> keep_if_kind(int fd, OpenedKind kind, struct stat* status) {
  const auto refuse = [fd](Error error) -> Result<int> {
    ::close(fd);
    return error;
  };
  struct stat own;
  struct stat& st = status != nullptr ? *status : own;
  if (::fstat(fd, &st) != 0) return refuse(Error::last_os_error());
  if (kind == OpenedKind::Directory) {
    if (!S_ISDIR(st.st_mode)) return refuse(Error::os(ENOTDIR));
  } else if (S_ISDIR(st.st_mode)) {
    return refuse(Error::os(EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    return refuse(Error("not a regular file"));
  }
  // The flags it was opened with are known, so they are set without being
  // asked for first (one system call less on every file of a walk).
  if (::fcntl(fd, F_SETFL, open_flags_for(kind) & ~O_NONBLOCK) != 0) return refuse(Error::last_os_error());
  return fd;
}

Result<int> open_beneath(int root_fd, std::string_view logical_path, OpenedKind kind, struct stat* status) {
  const std::string name(logical_path);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(open_flags_for(kind));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // EAGAIN: a rename elsewhere on the file system raced the lookup, which
  // the kernel asks the caller to repeat.
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root_fd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return keep_if_kind(static_cast<int>(fd), kind, status);
    if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
    if (errno == ENOSYS) return open_beneath_by_components(root_fd, logical_path, kind, status);
    return Error::last_os_error();
  }
}

Result<int> open_beneath_by_components(int root_fd, std::string_view logical_path, OpenedKind kind,
                                       struct stat* status) {
  int dir = root_fd;
  const auto close_dir = [&] {
    if (dir != root_fd) ::close(dir);
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = logical_path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string part(logical_path.substr(start, last ? std::string_view::npos : slash - start));
    start = last ? logical_path.size() : slash + 1;
    if (part.empty() && !last) continue;
    if (part == "." || part == "..") {
      close_dir();
      return Error::os(EXDEV);
    }
    // The last component opens the file itself (an empty one the current
    // directory, which is then refused as a file).
    const int flags = last ? open_flags_for(kind) | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    do {
      fd = ::openat(dir, part.empty() ? "." : part.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    const int err = errno;
    close_dir();
    if (fd < 0) return Error::os(err);
    if (last) return keep_if_kind(fd, kind, status);
    dir = fd;
  }
}

}  // namespace orvel::source_client

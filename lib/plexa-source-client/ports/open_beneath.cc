#include "lib/plexa-source-client/ports/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvel::source_client {
namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;

}  // namespace

Result<int> open_beneath(int root_fd, std::string_view logical_path) {
  const std::string name(logical_path);
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // EAGAIN: a rename elsewhere on the file system raced the lookup, which
  // the kernel asks the caller to repeat.
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root_fd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
    if (errno == ENOSYS) return open_beneath_by_components(root_fd, logical_path);
    return Error::last_os_error();
  }
}

Result<int> open_beneath_by_components(int root_fd, std::string_view logical_path) {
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
    // directory, which then fails to read as a file would).
    const int flags = last ? kReadFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    do {
      fd = ::openat(dir, part.empty() ? "." : part.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    const int err = errno;
    close_dir();
    if (fd < 0) return Error::os(err);
    if (last) return fd;
    dir = fd;
  }
}

}  // namespace orvel::source_client

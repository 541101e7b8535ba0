#include "src/sys/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "lib/base/atomic_file.h"
#include "lib/base/fd_io.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

// A C string would silently end at the NUL and name another file.
Result<const char*> c_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return Error("file name contained an unexpected NUL byte");
  return path.c_str();
}

bool stat_ok(const std::filesystem::path& path, struct stat& st) {
  if (path.native().find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &st) == 0;
}

// A refusal names the file as messages show paths: bytes that are not UTF-8
// replaced.
Error refusal(FileRefusal why, const std::filesystem::path& path) {
  return file_refusal_error(why, utf8_lossy(path.native()), kFoundFileLimit);
}

int open_retrying(const char* name, int flags) {
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<std::string> OsFs::read(const std::filesystem::path& path) const {
  ORVEL_ASSIGN_OR_RETURN(const char* name, c_path(path));
  // Non-blocking, so that a FIFO there is seen for what it is instead of
  // waited on; the flag does nothing to the read of a regular file.
  const int fd = open_retrying(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // A socket cannot be opened at all; it is no more a file to read than
    // a FIFO, and says so the same way.
    if (errno == ENXIO) return refusal(FileRefusal::kNotRegular, path);
    return Error::last_os_error();
  }
  Result<RegularFileRead> read = read_regular_file(fd, kFoundFileLimit);
  ::close(fd);
  if (!read) return std::move(read).error();
  if (read->refused) return refusal(*read->refused, path);
  return std::move(read->bytes);
}

Status OsFs::write(const std::filesystem::path& path, std::string_view bytes) const {
  ORVEL_TRY(c_path(path));
  return write_file_atomic(path, bytes, FileMode{0666, false, false});
}

bool OsFs::exists(const std::filesystem::path& path) const {
  struct stat st;
  return stat_ok(path, st);
}

bool OsFs::is_dir(const std::filesystem::path& path) const {
  struct stat st;
  return stat_ok(path, st) && S_ISDIR(st.st_mode);
}

Result<std::string> read_named_file(const std::filesystem::path& path, std::size_t limit) {
  ORVEL_ASSIGN_OR_RETURN(const char* name, c_path(path));
  const int fd = open_retrying(name, O_RDONLY);
  if (fd < 0) return Error::last_os_error();
  const std::size_t want = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  Result<std::string> bytes = read_whole(fd, want);
  ::close(fd);
  return bytes;
}

const OsFs& os_fs() {
  // Never destroyed, so that code running during exit can still use it.
  static const OsFs* const instance = new OsFs;
  return *instance;
}

}  // namespace orvel

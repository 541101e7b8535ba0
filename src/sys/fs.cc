#include "src/sys/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/atomic_file.h"
#include "lib/base/fd_io.h"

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

}  // namespace

Result<std::string> OsFs::read(const std::filesystem::path& path) const {
  ORVEL_ASSIGN_OR_RETURN(const char* name, c_path(path));
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::last_os_error();
  Result<std::string> bytes = read_all(fd);
  ::close(fd);
  return bytes;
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

Status OsFs::make_executable(const std::filesystem::path& path) const {
  ORVEL_ASSIGN_OR_RETURN(const char* name, c_path(path));
  struct stat st;
  if (::stat(name, &st) != 0) return Error::last_os_error();
  while (::chmod(name, 0755) != 0) {
    if (errno != EINTR) return Error::last_os_error();
  }
  return {};
}

const OsFs& os_fs() {
  // Never destroyed, so that code running during exit can still use it.
  static const OsFs* const instance = new OsFs;
  return *instance;
}

}  // namespace orvel

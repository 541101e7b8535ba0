#include "lib/base/fd_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvel {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (n == 0) return Error::os(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<RegularFileRead> read_regular_file(int fd, std::size_t limit) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::last_os_error();
  if (S_ISDIR(st.st_mode)) return Error::os(EISDIR);
  if (!S_ISREG(st.st_mode)) return RegularFileRead{{}, FileRefusal::kNotRegular};
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit)
    return RegularFileRead{{}, FileRefusal::kTooLarge};
  // One byte past the limit tells a file that grew since the fstat.
  const std::size_t want = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  ORVEL_ASSIGN_OR_RETURN(std::string bytes, read_all(fd, want));
  if (bytes.size() > limit) return RegularFileRead{{}, FileRefusal::kTooLarge};
  return RegularFileRead{std::move(bytes), std::nullopt};
}

Error file_refusal_error(FileRefusal refusal, std::string_view name, std::size_t limit) {
  switch (refusal) {
    case FileRefusal::kNotRegular: return Error(std::string(name) + " is not a regular file");
    case FileRefusal::kTooLarge: break;
  }
  constexpr std::size_t kMiB = std::size_t{1} << 20, kGiB = std::size_t{1} << 30;
  const std::string bound = limit != 0 && limit % kGiB == 0   ? std::to_string(limit / kGiB) + " GiB"
                            : limit != 0 && limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                                              : std::to_string(limit) + " bytes";
  return Error(std::string(name) + " is larger than " + bound);
}

}  // namespace orvel

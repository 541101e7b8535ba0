/*
 * Reads and writes whole descriptors, retrying each call that EINTR cuts. `WholeFileReader::start`
 * records a regular file's length from its current offset, and `read` checks the bytes against it,
 * failing when the file ends early or has a byte past that length. `read_whole` drives such a
 * reader up to a limit. `read_regular_file` gives a too-large or non-regular file a `FileRefusal`
 * rather than an error, and `file_refusal_error` turns that refusal into a message.
 */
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
    // A write that takes no bytes would make this loop spin, so it is reported as EIO.
    if (n == 0) return Error::os(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Builds no `Error`: a failure or a zero-byte write just stops, and the rest of the bytes is
// dropped.
void write_all_from_handler(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  // With a limit of 0 nothing is read and the result is empty; a limit below the data leaves the
  // rest unread.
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

Result<WholeFileReader> WholeFileReader::start(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::last_os_error();
  // A pipe or terminal has no length: `restart` refuses it, and `read` passes its bytes through
  // unchecked.
  if (!S_ISREG(st.st_mode)) return WholeFileReader(fd, std::nullopt, 0);
  // `< file` may hand over a descriptor that was already read from.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::uint64_t start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  // A file of 100 bytes read from offset 30 gives length 70 and start 30; an offset past the end
  // gives length 0.
  return WholeFileReader(fd, size > start ? size - start : 0, start);
}

Status WholeFileReader::restart() {
  // Only a reader with a known length can seek back to where it began and count again from zero.
  if (!length_) return Error("a stream cannot be read again");
  if (::lseek(fd_, static_cast<off_t>(start_), SEEK_SET) < 0) return Error::last_os_error();
  done_ = 0;
  return {};
}

Result<std::size_t> WholeFileReader::read_some(char* into, std::size_t room) {
  for (;;) {
    const ssize_t n = ::read(fd_, into, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::last_os_error();
  }
}

Error WholeFileReader::changed(bool more) const {
  return Error("it held " + std::to_string(*length_) + " bytes when opened but " +
               (more ? std::string("more") : std::to_string(done_)) + " were read: it changed while it was read");
}

Result<std::size_t> WholeFileReader::read(char* into, std::size_t room) {
  if (!length_) return read_some(into, room);
  const std::uint64_t left = *length_ - done_;
  std::size_t got = 0;
  if (left > 0 && room > 0) {
    ORVEL_ASSIGN_OR_RETURN(got, read_some(into, static_cast<std::size_t>(std::min<std::uint64_t>(room, left))));
    // The file ended before its recorded length, so it shrank; `changed(false)` reports how many
    // bytes came.
    if (got == 0) return changed(false);
    done_ += got;
  }
  // This is also reached when nothing was left, as with an empty file: the probe runs, and 0 is
  // returned only once it finds the end.
  if (done_ == *length_) {
    // Asked again after every byte of the length, and before the last
    // piece leaves: one more byte means the file grew.
    char probe;
    ORVEL_ASSIGN_OR_RETURN(std::size_t extra, read_some(&probe, 1));
    if (extra != 0) return changed(true);
  }
  return got;
}

Result<std::string> read_whole(int fd, std::size_t limit) {
  ORVEL_ASSIGN_OR_RETURN(WholeFileReader reader, WholeFileReader::start(fd));
  std::string bytes;
  // The length known, the bytes take one allocation instead of doubling.
  if (reader.length()) bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*reader.length(), limit)));
  char buffer[65536];
  while (bytes.size() < limit) {
    ORVEL_ASSIGN_OR_RETURN(std::size_t n, reader.read(buffer, std::min(sizeof buffer, limit - bytes.size())));
    // Stopping at the limit before the probe runs means a file longer than the limit is cut there,
    // with no error.
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return bytes;
}

Result<RegularFileRead> read_regular_file(int fd, std::size_t limit) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::last_os_error();
  // A directory is an OS error, whereas any other non-regular file is a refusal the caller can
  // word itself.
  if (S_ISDIR(st.st_mode)) return Error::os(EISDIR);
  if (!S_ISREG(st.st_mode)) return RegularFileRead{{}, FileRefusal::kNotRegular};
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit)
    return RegularFileRead{{}, FileRefusal::kTooLarge};
  // One byte past the limit tells a file that grew since the fstat.
  const std::size_t want = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  ORVEL_ASSIGN_OR_RETURN(std::string bytes, read_all(fd, want));
  // More than `limit` bytes arrived, so the file grew past the limit after the fstat.
  if (bytes.size() > limit) return RegularFileRead{{}, FileRefusal::kTooLarge};
  return RegularFileRead{std::move(bytes), std::nullopt};
}

Error file_refusal_error(FileRefusal refusal, std::string_view name, std::size_t limit) {
  switch (refusal) {
    case FileRefusal::kNotRegular: return Error(std::string(name) + " is not a regular file");
    // `kTooLarge` falls out of the switch to the wording of the bound below.
    case FileRefusal::kTooLarge: break;
  }
  constexpr std::size_t kMiB = std::size_t{1} << 20, kGiB = std::size_t{1} << 30;
  // GiB is tried first, so 2^30 reads "1 GiB" rather than "1024 MiB", 3145728 reads "3 MiB" and
  // 1000 reads "1000 bytes". A limit of 0 reads "0 bytes", since 0 would pass both remainder
  // tests.
  const std::string bound = limit != 0 && limit % kGiB == 0   ? std::to_string(limit / kGiB) + " GiB"
                            : limit != 0 && limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                                              : std::to_string(limit) + " bytes";
  return Error(std::string(name) + " is larger than " + bound);
}

}  // namespace orvel

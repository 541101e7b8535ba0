/*
 * Fills buffers with random bytes and turns them into lowercase hex. It uses getrandom, and reads
 * /dev/urandom only when the kernel lacks that call. Neither route returns an error: any failure
 * other than an interrupted call goes to port_failure, which stops the program. Both loops retry
 * EINTR and advance the span after each partial result, because either call may return fewer bytes
 * than asked.
 */
#include "lib/plexa-source-client/ports/random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/hex.h"
#include "lib/plexa-source-client/ports/source_ports.h"

namespace orvel::source_client {
namespace {

// The message is the system's own wording of what it expected.
constexpr std::string_view kRandomFailure = "the operating system random source is available";

void fill_from_device(std::span<std::uint8_t> buf) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) port_failure(kRandomFailure, Error::last_os_error());
  while (!buf.empty()) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes leaves errno meaningless, so it is reported as EIO instead of reading the
    // last error.
    if (n <= 0) port_failure(kRandomFailure, n < 0 ? Error::last_os_error() : Error::os(EIO));
    buf = buf.subspan(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

std::string RandomSource::random_hex(std::size_t count) const {
  std::vector<std::uint8_t> bytes(count);
  fill_bytes(bytes);
  return to_lower_hex(bytes);
}

void OsRandomSource::fill_bytes(std::span<std::uint8_t> buf) const {
  while (!buf.empty()) {
    const ssize_t n = ::getrandom(buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only the still-unfilled remainder goes to the device, so bytes getrandom already wrote are
      // kept.
      if (errno == ENOSYS) return fill_from_device(buf);
      port_failure(kRandomFailure, Error::last_os_error());
    }
    buf = buf.subspan(static_cast<std::size_t>(n));
  }
}

}  // namespace orvel::source_client

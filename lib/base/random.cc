/*
 * Fills a buffer with random bytes by calling getrandom until every byte is filled.
 */
#include "lib/base/random.h"

#include <sys/random.h>

#include <cerrno>

namespace orvel {

Status fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Flags 0 blocks until the source is seeded. A short read resumes at filled.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      // Interruption by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return Error::last_os_error().context("read the operating system's random source");
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace orvel

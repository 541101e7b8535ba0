#include "src/program/output.h"

#include <unistd.h>

#include <cerrno>

namespace orvel {

Status FdOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return Error("failed to write whole buffer");
    } else if (errno != EINTR) {
      return Error::last_os_error();
    }
  }
  return {};
}

}  // namespace orvel

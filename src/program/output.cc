#include "src/program/output.h"

#include <unistd.h>

#include <cerrno>

#include "lib/base/printable_text.h"

namespace orvel {

Status Output::write(std::string_view text) { return write_raw(printable_text(text)); }

Status FdOutput::write_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return Error("failed to write whole buffer");
    } else if (errno != EINTR) {
      reader_gone_ = errno == EPIPE;
      return Error::last_os_error();
    }
  }
  return {};
}

}  // namespace orvel

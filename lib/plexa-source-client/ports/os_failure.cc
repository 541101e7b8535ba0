/*
 * Classifies the errno of a failed system call. names_nothing accepts only the two codes that show
 * a path is absent now. shortage_of gives fixed text for descriptor or memory exhaustion.
 * is_shortage and reason_of apply that map to an Error's os_code and otherwise fall back to its
 * message.
 */
#include "lib/plexa-source-client/ports/os_failure.h"

#include <cerrno>

namespace orvel::source_client {

bool names_nothing(int errnum) { return errnum == ENOENT || errnum == ENOTDIR; }

std::optional<std::string_view> shortage_of(int errnum) {
  switch (errnum) {
    case EMFILE:
      return "this process has no file descriptor left";
    case ENFILE:
      return "this machine has no file descriptor left";
    case ENOMEM:
      return "this process has no memory left";
    default:
      return std::nullopt;
  }
}

// An Error without an os_code is never a shortage.
bool is_shortage(const Error& error) { return error.os_code() && shortage_of(*error.os_code()); }

std::string reason_of(const Error& error) {
  if (error.os_code()) {
    if (const std::optional<std::string_view> shortage = shortage_of(*error.os_code())) return std::string(*shortage);
  }
  return error.message();
}

}  // namespace orvel::source_client

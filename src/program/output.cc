/*
 * Implements the output writers: text is made printable, or kept to one line, before the raw
 * write, and the descriptor writer records whether a failed write met a closed pipe.
 */
#include "src/program/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "lib/base/fd_io.h"
#include "lib/base/printable_text.h"

namespace orvel {

Status Output::write(std::string_view text) { return write_raw(printable_text(text)); }

Status Output::write_line(std::string_view line) {
  std::string text;
  append_line(text, line);
  return write_raw(text);
}

Status FdOutput::write_raw(std::string_view bytes) {
  Status written = write_all(fd_, bytes);
  // Each failure overwrites the flag, so it tells whether the latest failure was EPIPE.
  if (!written) reader_gone_ = written.error().os_code() == EPIPE;
  return written;
}

// The result is dropped: a failed write to standard error has nowhere left to be reported.
void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

void write_failure(const Error& error) { write_stderr(error.report()); }

void write_debug_line(std::string_view text) {
  write_stderr("debug: " + printable_text(text) + "\n");
}

}  // namespace orvel

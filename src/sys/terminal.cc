#include "src/sys/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lib/base/utf8.h"

namespace orvel {

bool OsTerminal::is_terminal() const { return ::isatty(0) && ::isatty(2); }

Result<std::string> OsTerminal::prompt(std::string_view question) const {
  return terminal_prompt(question);
}

const OsTerminal& os_terminal() {
  // Never destroyed, so that code running during exit can still use it.
  static const OsTerminal* const instance = new OsTerminal;
  return *instance;
}

Result<std::string> terminal_prompt(std::string_view question) {
  // One write under the stream's lock, so no other writer splits the question.
  ::flockfile(stderr);
  errno = 0;
  const std::size_t written = std::fwrite(question.data(), 1, question.size(), stderr);
  const int write_errno = errno;
  std::fflush(stderr);
  ::funlockfile(stderr);
  if (written != question.size())
    return Error::os(write_errno ? write_errno : EIO).context("write prompt");

  // stdin's FILE is the process's one buffered reader: input past this line
  // stays buffered for whoever reads next, and getline holds its lock.
  char* line = nullptr;
  std::size_t capacity = 0;
  errno = 0;
  const ssize_t n = ::getline(&line, &capacity, stdin);
  const int read_errno = errno;
  std::string answer;
  if (n > 0) answer.assign(line, static_cast<std::size_t>(n));
  std::free(line);
  if (n < 0) {
    const bool failed = std::ferror(stdin);
    // The end of input is not remembered: a later read asks the system again.
    std::clearerr(stdin);
    if (failed) return Error::os(read_errno ? read_errno : EIO).context("read answer from terminal");
  }
  if (!is_valid_utf8(answer))
    return Error("stream did not contain valid UTF-8").context("read answer from terminal");

  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

}  // namespace orvel

#include "src/sys/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "lib/base/printable_text.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

// The signals whose default action ends the process, which a person or a
// wrapper may send while the prompt waits.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler needs, set before it is installed and only read by it.
termios g_modes_before_hiding;
struct sigaction g_dispositions[std::size(kEndingSignals)];

// Only async-signal-safe calls: the modes go back, the signal's own
// disposition (its default: others are left alone) is put back, and the
// signal, blocked while this runs, ends the process as soon as it returns.
extern "C" void restore_terminal_and_reraise(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_modes_before_hiding);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (kEndingSignals[i] == signal) ::sigaction(signal, &g_dispositions[i], nullptr);
  ::raise(signal);
}

// Echo off for as long as it lives, with the handlers above in place for
// that time. A signal that was ignored or handled before stays so.
class HiddenEcho {
 public:
  HiddenEcho() {
    if (::tcgetattr(STDIN_FILENO, &g_modes_before_hiding) != 0) return;
    struct sigaction restoring {};
    restoring.sa_handler = restore_terminal_and_reraise;
    ::sigemptyset(&restoring.sa_mask);
    for (int signal : kEndingSignals) ::sigaddset(&restoring.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      installed_[i] = ::sigaction(kEndingSignals[i], nullptr, &g_dispositions[i]) == 0 &&
                      g_dispositions[i].sa_handler == SIG_DFL &&
                      ::sigaction(kEndingSignals[i], &restoring, nullptr) == 0;
    }
    termios hidden = g_modes_before_hiding;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hiding_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) == 0;
  }
  ~HiddenEcho() {
    // The modes first: a signal from here on finds them restored already.
    if (hiding_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_modes_before_hiding);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
      if (installed_[i]) ::sigaction(kEndingSignals[i], &g_dispositions[i], nullptr);
  }
  HiddenEcho(const HiddenEcho&) = delete;
  HiddenEcho& operator=(const HiddenEcho&) = delete;

 private:
  bool hiding_ = false;
  bool installed_[std::size(kEndingSignals)] = {};
};

}  // namespace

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
  // A question may name what a service sent: nothing in it may move the
  // cursor, hide text or redraw the question the answer is given to.
  const std::string shown = printable_text(question);
  // One write under the stream's lock, so no other writer splits the question.
  ::flockfile(stderr);
  errno = 0;
  const std::size_t written = std::fwrite(shown.data(), 1, shown.size(), stderr);
  const int write_errno = errno;
  std::fflush(stderr);
  ::funlockfile(stderr);
  if (written != shown.size())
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

Result<std::string> read_hidden_line() {
  HiddenEcho hidden;
  // Byte by byte, so that no input past the line is taken from the terminal.
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (n == 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

}  // namespace orvel

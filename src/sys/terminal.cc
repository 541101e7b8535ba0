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
#include "src/sys/stdin.h"

namespace orvel {

namespace {

// The signals whose default action ends the process, which a person or a
// wrapper may send while the prompt waits.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The signals whose default action stops it: Ctrl-Z, and a read or a mode
// change from the background.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Every signal the prompt handles.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// What the handlers need, set before they are installed and only read by
// them (the counter aside).
termios g_modes_before_hiding;
termios g_hidden_modes;
std::string_view g_prompt;
struct sigaction g_restoring;
struct sigaction g_dispositions[std::size(kHandledSignals)];
// Counts the continuations the SIGCONT handler has seen.
volatile std::sig_atomic_t g_continued = 0;

template <std::size_t N>
bool is_one_of(const int (&signals)[N], int signal) {
  for (int s : signals)
    if (s == signal) return true;
  return false;
}

bool in_foreground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

// From a handler, so not through stdio; a failure leaves nothing to do.
void put(std::string_view text) { [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size()); }

// The modes back, and the half-typed secret dropped from the terminal's
// queue: left there, the shell would read it as its next command line,
// show it, run it and keep it in its history.
void restore_modes() {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_modes_before_hiding);
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

// After a stop the shell has put its own modes back, echo with them: hide
// the echo again, and ask again, since what was typed before went with the
// stop. From the background the terminal is left to the shell; the read
// there stops the program with SIGTTIN, and `fg` brings it back here.
void hide_again(bool new_line) {
  if (!in_foreground()) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_hidden_modes);
  if (new_line) put("\n");
  put(g_prompt);
}

// Only async-signal-safe calls. An ending signal puts the modes back and the
// signal's own disposition (its default: others are left alone), and, blocked
// while this runs, ends the process as soon as it returns. A stopping signal
// puts the modes back and stops the process as its default would; SIGCONT
// hides the echo again.
extern "C" void on_prompt_signal(int signal) {
  const int saved_errno = errno;
  if (signal == SIGCONT) {
    g_continued = g_continued + 1;
    hide_again(false);
  } else if (is_one_of(kStoppingSignals, signal)) {
    const std::sig_atomic_t continued = g_continued;
    // The modes belong to whoever is in the foreground; a stop in the
    // background leaves them.
    if (in_foreground()) restore_modes();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    ::sigaction(signal, &stop, nullptr);
    sigset_t just_this;
    ::sigemptyset(&just_this);
    ::sigaddset(&just_this, signal);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal);  // stopped here until continued
    ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
    ::sigaction(signal, &g_restoring, nullptr);
    // A group with no shell to continue it (an orphaned one) is not stopped:
    // no SIGCONT comes, and the prompt goes on from here.
    if (g_continued == continued) hide_again(true);
  } else {
    restore_modes();
    for (std::size_t i = 0; i < std::size(kHandledSignals); ++i)
      if (kHandledSignals[i] == signal) ::sigaction(signal, &g_dispositions[i], nullptr);
    ::raise(signal);
  }
  errno = saved_errno;
}

// Echo off for as long as it lives, with the handlers above in place for
// that time. A signal that was ignored or handled before stays so.
class HiddenEcho {
 public:
  explicit HiddenEcho(std::string_view prompt) {
    if (::tcgetattr(STDIN_FILENO, &g_modes_before_hiding) != 0) return;
    g_hidden_modes = g_modes_before_hiding;
    g_hidden_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_prompt = prompt;
    g_restoring = {};
    g_restoring.sa_handler = on_prompt_signal;
    // A call that a stop and its continuation interrupted carries on, here
    // and on the program's other threads: the hiding below, if the program
    // was started in the background, takes effect once it is brought back.
    g_restoring.sa_flags = SA_RESTART;
    ::sigemptyset(&g_restoring.sa_mask);
    // SIGCONT is not held back while a stopping signal is handled: it runs
    // as the stop ends, so that the handler of the stop can tell.
    for (int signal : kEndingSignals) ::sigaddset(&g_restoring.sa_mask, signal);
    for (int signal : kStoppingSignals) ::sigaddset(&g_restoring.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
      installed_[i] = ::sigaction(kHandledSignals[i], nullptr, &g_dispositions[i]) == 0 &&
                      g_dispositions[i].sa_handler == SIG_DFL &&
                      ::sigaction(kHandledSignals[i], &g_restoring, nullptr) == 0;
    }
    hiding_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_hidden_modes) == 0;
  }
  ~HiddenEcho() {
    // The modes first: a signal from here on finds them restored already.
    if (hiding_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_modes_before_hiding);
    for (std::size_t i = 0; i < std::size(kHandledSignals); ++i)
      if (installed_[i]) ::sigaction(kHandledSignals[i], &g_dispositions[i], nullptr);
  }
  HiddenEcho(const HiddenEcho&) = delete;
  HiddenEcho& operator=(const HiddenEcho&) = delete;

 private:
  bool hiding_ = false;
  bool installed_[std::size(kHandledSignals)] = {};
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

Result<std::string> read_hidden_line(std::string_view prompt, std::size_t max_bytes) {
  HiddenEcho hidden(prompt);
  // Byte by byte, so that no input past the line is taken from the terminal.
  std::string line;
  char c;
  while (line.size() <= max_bytes) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (n == 0) break;
    line += c;
    if (c == '\n') break;
  }
  if (line.size() > max_bytes) return input_too_long(max_bytes);
  return line;
}

}  // namespace orvel

#include "src/sys/terminal.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "lib/base/ending.h"
#include "lib/base/printable_text.h"
#include "lib/base/utf8.h"
#include "src/sys/stdin.h"

namespace orvel {

namespace {

// The signals whose default action stops the process: Ctrl-Z, and a read or
// a mode change from the background.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Whether the default action of `signal` ends the process: a person, a
// wrapper or a timer may send any of these while the prompt waits.
bool ends_by_default(int signal) {
  switch (signal) {
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGKILL:
    case SIGSTOP:
      return false;
    default:
      return true;
  }
}

// What the handlers need, set before they are installed and only read by
// them, bar the modes, which only the thread in the foreground changes.
termios g_modes_before_hiding;
termios g_hidden_modes;
// Whether the terminal was given the hidden modes, so that there are modes
// to put back.
volatile std::sig_atomic_t g_hiding = 0;
std::string_view g_prompt;
struct sigaction g_restoring;
struct sigaction g_dispositions[NSIG];
bool g_installed[NSIG];

bool is_stopping(int signal) {
  for (int s : kStoppingSignals)
    if (s == signal) return true;
  return false;
}

// A terminal that is not the process's controlling one has no job control
// over it, and no shell to share it with: the prompt holds it throughout.
bool in_foreground() {
  const pid_t owner = ::tcgetpgrp(STDIN_FILENO);
  return owner < 0 || owner == ::getpgrp();
}

// From a handler, so not through stdio; a failure leaves nothing to do.
void put(std::string_view text) { [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size()); }

// The modes back, and the half-typed secret dropped from the terminal's
// queue: left there, the shell would read it as its next command line,
// show it, run it and keep it in its history. In the background the
// terminal is the shell's, modes and queue alike.
void restore_modes() {
  if (!g_hiding || !in_foreground()) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_modes_before_hiding);
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  g_hiding = 0;
}

// The modes a secret is typed in, over whatever the terminal had: a whole
// line at a time with Backspace and Ctrl-U, Enter (a carriage return) ending
// it, and nothing echoed, not even the line feed.
termios hidden_over(const termios& base) {
  termios hidden = base;
  hidden.c_lflag |= ICANON | ISIG;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  hidden.c_iflag |= ICRNL;
  hidden.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
  return hidden;
}

bool hidden_modes_in_place() {
  termios now;
  return g_hiding && ::tcgetattr(STDIN_FILENO, &now) == 0 && now.c_lflag == g_hidden_modes.c_lflag &&
         now.c_iflag == g_hidden_modes.c_iflag;
}

// Takes the terminal for the prompt once it holds the foreground: at the
// start, or back from a stop or from the background, where the shell had the
// terminal and set its own modes (a line editor's, without canonical input,
// or with echo). The modes found are the ones to put back; anything typed
// before is dropped, and the prompt is asked again, so that what was typed
// around the stop is never joined into one secret. Where the hidden modes are
// still in place (a SIGCONT without a stop), nothing happened to the prompt,
// and nothing changes.
void take_terminal(bool ask_again, bool new_line) {
  if (!in_foreground() || hidden_modes_in_place()) return;
  if (::tcgetattr(STDIN_FILENO, &g_modes_before_hiding) != 0) return;
  g_hidden_modes = hidden_over(g_modes_before_hiding);
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_hidden_modes) != 0) return;
  g_hiding = 1;
  if (!ask_again) return;
  if (new_line) put("\n");
  put(g_prompt);
}

// Only async-signal-safe calls. An ending signal puts the modes back and the
// signal's own disposition (its default: others are left alone), and, blocked
// while this runs, ends the process as soon as it returns. A stopping signal
// puts the modes back and stops the process as its default would; SIGCONT
// takes the terminal again.
extern "C" void on_prompt_signal(int signal) {
  const int saved_errno = errno;
  if (signal == SIGCONT) {
    // After `fg` the shell has written the job's command line: the prompt
    // follows on a line of its own already.
    take_terminal(true, false);
  } else if (is_stopping(signal)) {
    restore_modes();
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
    // A group with no shell to continue it (an orphaned one) is not
    // stopped, and no SIGCONT comes: the prompt goes on from here.
    take_terminal(true, true);
  } else {
    restore_modes();
    ::sigaction(signal, &g_dispositions[signal], nullptr);
    ::raise(signal);
  }
  errno = saved_errno;
}

// Echo off for as long as it lives, with the handlers above in place for
// that time. A signal that was ignored or handled before stays so.
class HiddenEcho {
 public:
  explicit HiddenEcho(std::string_view prompt) {
    g_prompt = prompt;
    g_hiding = 0;
    g_restoring = {};
    g_restoring.sa_handler = on_prompt_signal;
    // A call that a stop and its continuation interrupted carries on, here
    // and on the program's other threads: a read begun in the background
    // goes on once the prompt holds the terminal.
    g_restoring.sa_flags = SA_RESTART;
    // SIGCONT is not held back while a stopping signal is handled: it runs
    // as the stop ends, so that the handler of the stop can tell.
    ::sigfillset(&g_restoring.sa_mask);
    ::sigdelset(&g_restoring.sa_mask, SIGCONT);
    for (int signal = 1; signal < NSIG; ++signal) {
      g_installed[signal] = false;
      if (signal != SIGCONT && !is_stopping(signal) && !ends_by_default(signal)) continue;
      g_installed[signal] = ::sigaction(signal, nullptr, &g_dispositions[signal]) == 0 &&
                            g_dispositions[signal].sa_handler == SIG_DFL &&
                            ::sigaction(signal, &g_restoring, nullptr) == 0;
    }
    // From the background the terminal is left to the shell: the read there
    // stops the program with SIGTTIN, and `fg` brings it back to take it.
    take_terminal(false, false);
  }
  ~HiddenEcho() {
    // The modes first: a signal from here on finds them restored already.
    if (g_hiding && in_foreground()) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_modes_before_hiding);
    g_hiding = 0;
    for (int signal = 1; signal < NSIG; ++signal)
      if (g_installed[signal]) ::sigaction(signal, &g_dispositions[signal], nullptr);
  }
  HiddenEcho(const HiddenEcho&) = delete;
  HiddenEcho& operator=(const HiddenEcho&) = delete;

 private:
  // The run's ending takes the ending signals on a thread of its own, where
  // the handlers above never run for them: the modes go back as one of its
  // steps, before its last line.
  AtEnding restored_{[] { restore_modes(); }};
};

}  // namespace

bool OsTerminal::is_terminal() const { return ::isatty(0) && ::isatty(2); }

Result<std::optional<std::string>> OsTerminal::prompt(std::string_view question) const {
  return terminal_prompt(question);
}

Error no_answer(std::string_view question) {
  return Error("no answer: the input ended at " + std::string(question) + "; nothing was changed");
}

const OsTerminal& os_terminal() {
  // Never destroyed, so that code running during exit can still use it.
  static const OsTerminal* const instance = new OsTerminal;
  return *instance;
}

Result<std::optional<std::string>> terminal_prompt(std::string_view question) {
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
  Result<std::optional<std::string>> answer = read_answer_line();
  // Ctrl-D echoes nothing: what the command says next starts a line of its own.
  if (answer && !*answer) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  return answer;
}

namespace {

// What the answers come from, as a failure names it: a wizard fed from a
// file must not be told of a terminal.
std::string answer_source_context() {
  if (::isatty(STDIN_FILENO)) return "read answer from the terminal";
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) == 0) {
    if (S_ISREG(st.st_mode)) return "read answer from standard input (a file)";
    if (S_ISFIFO(st.st_mode)) return "read answer from standard input (a pipe)";
    if (S_ISDIR(st.st_mode)) return "read answer from standard input (a directory)";
  }
  return "read answer from standard input";
}

}  // namespace

Result<std::optional<std::string>> read_answer_line() {
  // stdin's FILE is the process's one buffered reader: input past this line
  // stays buffered for whoever reads next. Byte by byte under its lock, so
  // that the line's length is judged before it is stored.
  std::string line;
  bool ended = false, too_long = false;
  ::flockfile(stdin);
  errno = 0;
  for (;;) {
    const int c = ::getc_unlocked(stdin);
    if (c == EOF) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    if (line.size() == kAnswerLineBytes) {
      too_long = true;
      break;
    }
    line += static_cast<char>(c);
  }
  const int read_errno = errno;
  const bool failed = ended && std::ferror(stdin);
  // The end of input is not remembered: a later read asks the system again.
  if (ended) std::clearerr(stdin);
  ::funlockfile(stdin);
  if (failed) return Error::os(read_errno ? read_errno : EIO).context(answer_source_context());
  if (too_long) return input_too_long(kAnswerLineBytes).context(answer_source_context());
  if (ended && line.empty()) return std::optional<std::string>();
  if (!is_valid_utf8(line)) return Error("stream did not contain valid UTF-8").context(answer_source_context());
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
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

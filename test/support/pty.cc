#include "test/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvel::testing {

Pty::Pty() {
  leader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (leader_ < 0 || ::grantpt(leader_) != 0 || ::unlockpt(leader_) != 0)
    throw std::system_error(errno, std::generic_category(), "posix_openpt");
  const char* name = ::ptsname(leader_);
  follower_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (follower_ < 0) throw std::system_error(errno, std::generic_category(), "open pty");
  // Raw output: the text arrives as written, without "\n" becoming "\r\n".
  termios t;
  if (::tcgetattr(follower_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(follower_, TCSANOW, &t);
  }
}

Pty::~Pty() {
  close_follower();
  if (leader_ >= 0) ::close(leader_);
}

void Pty::close_follower() {
  if (follower_ >= 0) ::close(follower_);
  follower_ = -1;
}

std::string Pty::read_available(int wait_ms) {
  std::string out;
  char buffer[4096];
  for (int timeout = wait_ms;; timeout = 0) {
    pollfd p{leader_, POLLIN, 0};
    if (::poll(&p, 1, timeout) <= 0 || !(p.revents & POLLIN)) return out;
    ssize_t n = ::read(leader_, buffer, sizeof buffer);
    if (n <= 0) return out;  // EIO once every terminal side is closed
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

void Pty::type(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(leader_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write pty");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

StdinOnPty::StdinOnPty() {
  termios t;
  if (::tcgetattr(pty_.follower(), &t) == 0) {
    t.c_lflag |= ICANON;
    ::tcsetattr(pty_.follower(), TCSANOW, &t);
  }
  saved_stdin_ = ::dup(STDIN_FILENO);
  ::dup2(pty_.follower(), STDIN_FILENO);
}

StdinOnPty::~StdinOnPty() {
  ::dup2(saved_stdin_, STDIN_FILENO);
  ::close(saved_stdin_);
}

StderrOnPty::StderrOnPty() {
  saved_stderr_ = ::dup(STDERR_FILENO);
  ::dup2(pty_.follower(), STDERR_FILENO);
}

StderrOnPty::~StderrOnPty() {
  ::dup2(saved_stderr_, STDERR_FILENO);
  ::close(saved_stderr_);
}

namespace {

// In the forked child that holds the terminal: forks the program's process,
// which returns from here in a process group of its own in the foreground,
// and plays its shell until it ends. Only calls that are safe after a fork.
void run_as_job() {
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    // From the background, taking the terminal would stop this process.
    sigset_t ttou, before;
    ::sigemptyset(&ttou);
    ::sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &before);
    ::tcsetpgrp(0, ::getpid());
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  ::signal(SIGTTOU, SIG_IGN);
  ::setpgid(job, job);
  for (int status = 0;;) {
    if (::waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      ::_exit(127);
    }
    if (WIFSTOPPED(status)) {
      ::tcsetpgrp(0, ::getpgrp());
      termios t;
      if (::tcgetattr(0, &t) == 0) {
        t.c_lflag |= ECHO;
        ::tcsetattr(0, TCSANOW, &t);
      }
      ::tcsetpgrp(0, job);
      ::kill(-job, SIGCONT);
      continue;
    }
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    ::_exit(128 + WTERMSIG(status));
  }
}

}  // namespace

TerminalRun run_on_terminal(const TerminalSession& session) {
  TerminalRun result;
  int leader = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (leader < 0 || ::grantpt(leader) != 0 || ::unlockpt(leader) != 0) return result;
  const std::string follower_name = ::ptsname(leader);
  int keep = ::open(follower_name.c_str(), O_RDWR | O_NOCTTY);  // to read the modes afterwards
  int out_pipe[2];
  if (keep < 0 || ::pipe(out_pipe) != 0) return result;
  std::vector<char*> argv;
  for (const std::string& arg : session.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int tty = ::open(follower_name.c_str(), O_RDWR);
    ::dup2(tty, 0);
    ::dup2(tty, 2);
    ::dup2(out_pipe[1], 1);
    if (session.as_job) run_as_job();
    for (const auto& [name, value] : session.env) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  std::vector<std::string> answers{session.typed};
  answers.insert(answers.end(), session.then_typed.begin(), session.then_typed.end());
  std::size_t sent = 0;
  std::size_t seen_from = 0;  // where on the screen the next prompt is looked for
  char buf[4096];
  // The test keeps the terminal open, so its end never hangs up: poll in
  // short steps until the child has exited and nothing is left to read. The
  // bound only catches a hang: a sanitized start on a loaded two-core
  // machine has taken over 20 s.
  for (int step = 0; step < 6000 && pid > 0; ++step) {
    pollfd p{leader, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      ssize_t n = ::read(leader, buf, sizeof buf);
      if (n > 0) result.screen.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t at = result.screen.find(session.prompt, seen_from);
    if (sent < answers.size() && at != std::string::npos) {
      seen_from = at + session.prompt.size();
      // A person types only once the prompt hides the typing: on a loaded
      // machine that may take seconds, and typing (or a signal) sooner would
      // test another moment than the one meant.
      for (int i = 0; session.type_after_echo_off && i < 2000; ++i) {
        termios t{};
        if (::tcgetattr(keep, &t) == 0 && !(t.c_lflag & ECHO)) break;
        ::usleep(10000);
      }
      const std::string& typed = answers[sent++];
      [[maybe_unused]] ssize_t w = ::write(leader, typed.data(), typed.size());
      if (sent == 1 && session.then_signal != 0) {
        ::kill(pid, session.then_signal);
        if (!session.typed_after_signal.empty()) {
          ::usleep(300000);
          w = ::write(leader, session.typed_after_signal.data(), session.typed_after_signal.size());
        }
      }
    }
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
      pid = -1;
      ssize_t n;
      while (::poll(&p, 1, 50) > 0 && (n = ::read(leader, buf, sizeof buf)) > 0)
        result.screen.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ssize_t n;
  while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
  termios after{};
  result.echo_after = ::tcgetattr(keep, &after) == 0 && (after.c_lflag & ECHO);
  [[maybe_unused]] ssize_t w = ::write(leader, "\n", 1);
  for (pollfd p{keep, POLLIN, 0}; result.left_for_shell.find('\n') == std::string::npos && ::poll(&p, 1, 2000) > 0;) {
    if ((n = ::read(keep, buf, sizeof buf)) <= 0) break;
    result.left_for_shell.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  ::close(keep);
  ::close(leader);
  return result;
}

InteractiveShell::InteractiveShell(const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  leader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (leader_ < 0 || ::grantpt(leader_) != 0 || ::unlockpt(leader_) != 0)
    throw std::system_error(errno, std::generic_category(), "posix_openpt");
  const std::string follower = ::ptsname(leader_);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    const int tty = ::open(follower.c_str(), O_RDWR);  // the controlling terminal
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    for (const auto& [name, value] : env) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
    ::setenv("PS1", "$ ", 1);
    ::setenv("TERM", "dumb", 1);
    ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

InteractiveShell::~InteractiveShell() {
  if (pid_ > 0) {
    // The whole session: the shell and any job it started.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (leader_ >= 0) ::close(leader_);
}

void InteractiveShell::hang_up() {
  ::close(leader_);
  leader_ = -1;
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void InteractiveShell::type(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(leader_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write pty");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void InteractiveShell::read_some(int wait_ms) {
  pollfd p{leader_, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return;
  char buffer[4096];
  const ssize_t n = ::read(leader_, buffer, sizeof buffer);
  if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
}

bool InteractiveShell::wait_for(std::string_view text, int seconds) {
  for (int step = 0; step < seconds * 100; ++step) {
    if (const std::size_t at = screen_.find(text, seen_); at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    read_some(10);
  }
  return false;
}

bool InteractiveShell::wait_for_echo_off(int seconds) {
  for (int step = 0; step < seconds * 100; ++step) {
    // A pseudo-terminal's leader reads the modes of its terminal side.
    termios t{};
    if (::tcgetattr(leader_, &t) == 0 && !(t.c_lflag & ECHO)) return true;
    read_some(10);
  }
  return false;
}

}  // namespace orvel::testing

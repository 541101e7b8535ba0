#include "test/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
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

}  // namespace orvel::testing

#pragma once

// What a process group was sent, kept by the kernel rather than by a
// handler: a process of the test's own joins the group, and the first
// signal that ends a process by default is fixed as its end the moment it
// is sent, whether or not it runs before a later SIGKILL. Its wait status,
// which only the test (its parent) can read, then tells which signal came
// first (QUIT, which dumps core, is the exception: it is taken only when
// the witness runs). A stub's handler that writes the signal down would need the CPU
// within the sender's grace, which a loaded machine does not promise.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace orvel::testing {

class SignalWitness {
 public:
  /// Joins `group`, a process group of this process's session; `joined`
  /// says whether it could (the group may be gone already).
  explicit SignalWitness(pid_t group) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Whatever this process blocked or handled (a test that took the
      // ending signals) is not the witness's: every signal gets its
      // default action back.
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      sigemptyset(&plain.sa_mask);
      for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &plain, nullptr);
      sigset_t none;
      sigemptyset(&none);
      (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
      // Nor are its descriptors: a pipe's end held here would keep the
      // program under test from seeing it closed.
      if (ready[1] != 3 && ::dup2(ready[1], 3) != 3) ::_exit(1);
      (void)::close_range(4, ~0U, 0);
      if (::setpgid(0, group) != 0) ::_exit(1);
      (void)::write(3, "j", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char joined = 0;
    ssize_t got = -1;
    if (pid_ > 0) {
      do got = ::read(ready[0], &joined, 1);
      while (got < 0 && errno == EINTR);
    }
    ::close(ready[0]);
    joined_ = got == 1;
    if (pid_ > 0 && !joined_) reap();
  }
  ~SignalWitness() {
    if (pid_ <= 0) return;
    (void)::kill(pid_, SIGKILL);
    reap();
  }
  SignalWitness(const SignalWitness&) = delete;
  SignalWitness& operator=(const SignalWitness&) = delete;

  bool joined() const { return joined_; }

  /// The first signal the group sent that ends a process by default, or
  /// none. Ends the witness: asked once, when the sender is done.
  std::optional<int> first_signal() {
    if (pid_ <= 0) return std::nullopt;
    // A signal nothing under test sends: it ends the witness only when
    // nothing did before it, since a process already ending takes no other.
    (void)::kill(pid_, kClosing);
    const int status = reap();
    if (!WIFSIGNALED(status) || WTERMSIG(status) == kClosing) return std::nullopt;
    return WTERMSIG(status);
  }

 private:
  static constexpr int kClosing = SIGUSR2;

  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  bool joined_ = false;
};

}  // namespace orvel::testing

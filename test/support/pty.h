#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::testing {

/// A pseudo-terminal pair, for code that behaves differently when a stream
/// is a terminal (the update notice looks at standard error).
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  /// The terminal side, to hand to the code under test.
  int follower() const { return follower_; }
  /// Closes our copy of the terminal side (after handing it to a child), so
  /// that reading ends once the child has closed its copies.
  void close_follower();
  /// Everything written to the terminal side so far, without waiting for
  /// more than `wait_ms` for the first byte.
  std::string read_available(int wait_ms = 0);
  /// Sends `text` as if typed at the terminal.
  void type(std::string_view text);

 private:
  int leader_ = -1;
  int follower_ = -1;
};

/// Points this process's standard input at a fresh pseudo-terminal in line
/// mode for as long as it lives: what is typed arrives a line at a time, and
/// "\x04" at the start of a line ends the input, as Ctrl-D does.
class StdinOnPty {
 public:
  StdinOnPty();
  ~StdinOnPty();
  StdinOnPty(const StdinOnPty&) = delete;
  StdinOnPty& operator=(const StdinOnPty&) = delete;

  void type(std::string_view text) { pty_.type(text); }

 private:
  Pty pty_;
  int saved_stdin_ = -1;
};

/// Points this process's standard error at a fresh pseudo-terminal for as
/// long as it lives, so that in-process code sees a terminal there.
class StderrOnPty {
 public:
  StderrOnPty();
  ~StderrOnPty();
  StderrOnPty(const StderrOnPty&) = delete;
  StderrOnPty& operator=(const StderrOnPty&) = delete;

  /// What was written to standard error since the last call.
  std::string take() { return pty_.read_available(); }

 private:
  Pty pty_;
  int saved_stderr_ = -1;
};

/// A program run the way a person at a terminal runs it: standard input and
/// standard error on a fresh pseudo-terminal (its controlling terminal),
/// standard output on a pipe. `typed` is sent once `prompt` has appeared on
/// the screen, each of `then_typed` once it has appeared again, and with `type_after_echo_off` only once the program has
/// switched echo off, as a person would type after a hidden prompt.
struct TerminalSession {
  /// The program first.
  std::vector<std::string> argv;
  /// Set (or, without a value, unset) over this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string prompt;
  std::string typed;
  bool type_after_echo_off = false;
  /// Answers to the same prompt asked again: each is sent when `prompt`
  /// appears once more on the screen, in order.
  std::vector<std::string> then_typed{};
  /// When not 0, sent to the program once `typed` has been sent (as another
  /// process would, a wrapper's SIGTERM or a closed window's SIGHUP).
  int then_signal = 0;
  /// Typed once the program has had a moment to act on `then_signal`.
  std::string typed_after_signal{};
  /// Runs the program as a job of a small shell on the same terminal, so
  /// that Ctrl-Z stops it; when it stops, the shell puts the terminal's echo
  /// back, as interactive shells do, and at once continues it in the
  /// foreground, as `fg` does. (`then_signal` would go to the shell.)
  bool as_job = false;
};

/// What the person saw: the screen (standard error and the echo of what was
/// typed), standard output apart, and whether the terminal echoes again.
struct TerminalRun {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it
  std::string screen, out;
  bool echo_after = false;
  /// What the shell would read next from the terminal once the program has
  /// ended: a line feed typed then, after anything left queued.
  std::string left_for_shell;
};

/// Runs the session to its end (killed after about 20 seconds).
TerminalRun run_on_terminal(const TerminalSession& session);

/// An interactive bash on a pseudo-terminal of its own, its controlling
/// terminal, with job control and its line editor, for what a person does at
/// a shell: start a job with `&`, bring it back with `fg`. Its prompt is "$ ".
class InteractiveShell {
 public:
  /// `env` is set (or, without a value, unset) over this process's
  /// environment for the shell and what it runs.
  explicit InteractiveShell(const std::vector<std::pair<std::string, std::optional<std::string>>>& env);
  /// Ends what is left of the shell.
  ~InteractiveShell();
  InteractiveShell(const InteractiveShell&) = delete;
  InteractiveShell& operator=(const InteractiveShell&) = delete;

  /// Sends `text` as if typed; a carriage return is the Enter key.
  void type(std::string_view text);
  /// Waits up to `seconds` for `text` to appear on the screen after where the
  /// last wait found its text; false when it did not.
  bool wait_for(std::string_view text, int seconds = 10);
  /// Waits up to `seconds` for the terminal to stop echoing.
  bool wait_for_echo_off(int seconds = 10);
  /// Everything shown so far.
  const std::string& screen() const { return screen_; }
  /// Closes the terminal, as closing its window does, and waits for the
  /// shell to end: the kernel hangs up the shell, which hangs up its jobs
  /// and, as it ends, has the kernel hang up its foreground job again.
  void hang_up();

 private:
  void read_some(int wait_ms);

  int leader_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

}  // namespace orvel::testing

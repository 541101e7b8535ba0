#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace orvel {

enum class StdinMode { Inherit, Null, Bytes };  // Bytes: write `stdin_bytes`, then close
enum class OutputMode { Inherit, Null, Capture };

/// What to run and how to connect it. No shell is involved: `argv` is handed
/// to the program as it is.
struct ProcessRequest {
  /// argv[0] is looked up on PATH unless it contains a "/"; when `env` sets
  /// PATH, that value is the one searched.
  std::vector<std::string> argv;
  /// Changes to the inherited environment: a value sets, absent unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::string> cwd;
  StdinMode stdin_mode = StdinMode::Inherit;
  std::string stdin_bytes;
  OutputMode stdout_mode = OutputMode::Inherit, stderr_mode = OutputMode::Inherit;
  /// How long the program may run, its outputs included: past it, it is
  /// killed (SIGKILL) with every process it started that is still in its
  /// group, and the run is `timed_out`. What it leaves running when it ends
  /// in time is ended with it too. Time orvel itself spent stopped (Ctrl-Z)
  /// does not count, and a program that ended is read as ended however late
  /// orvel looks. None: as long as it runs, and what it starts is its own.
  std::optional<std::chrono::milliseconds> time_limit;
};

/// How a finished child ended and what it printed.
struct ProcessOutput {
  std::optional<int> exit_code;  // normal exit
  std::optional<int> signal;     // terminated by this signal
  std::string out, err;          // captured bytes
  /// Still running, or its outputs still open, at the request's time limit.
  bool timed_out = false;
  /// The terminal stopped it (SIGTTIN, SIGTTOU) for using it from outside
  /// the foreground, and it was then killed with its group: nobody could
  /// have answered it there.
  std::optional<int> stopped_by;
  bool success() const { return exit_code == 0 && !timed_out; }
  /// How it ended, for a message: "exit status 1", "signal SIGTERM" or
  /// "signal SIGKILL after the terminal stopped it with SIGTTIN".
  std::string ending() const;
};

/// Runs the program to its end, or to the request's time limit. Input is fed
/// and both outputs drained together, so neither side can block the other
/// however much is written. A program that cannot be started (not found, not
/// executable) is an `Error::os`, never an exit status; a child that stops
/// reading its input early is not a failure.
///
/// The child never outlives orvel: it is started with the parent-death
/// signal (SIGKILL), so that whatever ends orvel, SIGKILL included, ends
/// it. What the child itself starts is reached only through its group.
///
/// A child that does not take orvel's standard input, or has a time limit,
/// runs in a process group of its own: the terminal's Ctrl-C reaches orvel
/// alone, so that a step that rides it out (`FinishOnSignal`) has its
/// helpers finish with it, and the limit can end the whole group. A signal
/// that ends orvel ends such a child's group with it, as the terminal
/// would have. Such a child cannot use the terminal: one the terminal stops
/// for trying (SIGTTIN, SIGTTOU) is killed with its group as soon as the
/// stop is seen, and the run says so (`stopped_by`). A child that takes the
/// standard input stays in orvel's group, where it may use the terminal.
Result<ProcessOutput> run_process(const ProcessRequest& proc);

/// Sends `signal` to the group of every child `run_process` is running in a
/// group of its own, gives them a quarter of a second to end by it, then
/// kills (SIGKILL) what is left of each group and waits, within a bound,
/// for the children to be gone. For the handlers of signals that end orvel,
/// so that what orvel says last is true of what its helpers did: safe in a
/// signal handler, and only ever signals a group whose leader is not yet
/// reaped, so never one that a recycled id names.
void end_child_groups(int signal);

/// Makes writes to a closed pipe fail with EPIPE instead of killing orvel.
/// The driver calls it once at start; children still get the default action.
void ignore_sigpipe();

}  // namespace orvel

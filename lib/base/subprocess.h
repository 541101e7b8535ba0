#pragma once

#include <atomic>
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
  /// How long the program may run: past it, it is killed (SIGKILL) with
  /// every process it started that is still in its group, and the run is
  /// `timed_out`. What it leaves running when it ends in time is ended with
  /// it too. Time orvel itself spent stopped (Ctrl-Z) does not count, and a
  /// program that ended is read as ended however late orvel looks. None: as
  /// long as it runs, and what it starts is its own; on the ending's thread,
  /// `kFinishBound`.
  std::optional<std::chrono::milliseconds> time_limit;
  /// A program that writes a file the user keeps (a Git configuration, a
  /// key): at an ending orvel can catch, it is let finish for up to
  /// `kFinishBound` before it gets the signal, so that it is never cut
  /// mid-write; a program that cleans up on the signal (Git removes its
  /// lock) is killed only if it is still running after the grace too.
  /// What a stop line says of its work is read back from the file once it
  /// has ended (`StopLine`).
  bool finish_at_ending = false;
};

/// How long a `finish_at_ending` program is let finish at an ending.
inline constexpr std::chrono::seconds kFinishBound{3};

/// How a finished child ended and what it printed.
struct ProcessOutput {
  std::optional<int> exit_code;  // normal exit
  std::optional<int> signal;     // terminated by this signal
  std::string out, err;          // captured bytes
  /// Still running at the request's time limit.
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
/// however much is written. The run ends when the program does: what it
/// wrote before is read, and a process it left holding its outputs does not
/// hold the run. A program that cannot be started (not found, not
/// executable) is an `Error::os`, never an exit status; a child that stops
/// reading its input early is not a failure.
///
/// The child never outlives orvel: it is started with the parent-death
/// signal (SIGKILL), so that whatever ends orvel, SIGKILL included, ends
/// it. At an ending orvel can catch, it first gets the signal and a bounded
/// time to end by it (`end_children`). What the child itself starts is
/// reached through its group; what left that group (a browser a launcher
/// detached into its own session, an ssh master) is not the run's to end,
/// nor is anything orvel did not start.
///
/// A child that does not take orvel's standard input, or has a time limit,
/// runs in a process group of its own: the terminal's Ctrl-C reaches orvel
/// alone, so that a step that rides it out (`FinishOnSignal`) has its
/// helpers finish with it, and the limit can end the whole group. A signal
/// that ends orvel ends such a child's group with it, as the terminal
/// would have. Such a child cannot use the terminal: one the terminal stops
/// for trying (SIGTTIN, SIGTTOU) is killed with its group as soon as the
/// stop is seen, and the run says so (`stopped_by`). A child that takes the
/// standard input stays in orvel's group, where it may use the terminal; a
/// signal that ends orvel is passed on to it and to what it is running in
/// that group, never to the group, which holds orvel's caller too. What
/// such a child leaves running once it has ended is no longer the run's:
/// orvel adopts nothing.
Result<ProcessOutput> run_process(const ProcessRequest& proc);

/// Ends every child `run_process` is running, for the run's ending
/// (`end_run`), so that what orvel says last is true of what its helpers
/// did. A `finish_at_ending` child is first let finish, within
/// `kFinishBound`, while the thread that runs it still reads what it
/// prints. Then each gets `signal` (the whole group of one in a group of
/// its own; for one in orvel's group, the child and what it is running that
/// stayed in the group, process by process, as that group is orvel's
/// caller's too) and a quarter of a second to end by it; what is left is
/// killed (SIGKILL), and the children are waited for, within a bound, to be
/// gone. With no child it returns at once. Orvel must not end before this
/// returns: the parent-death signal would kill a child that could still
/// clean up. Only ever signals a child or group whose leader is not yet
/// reaped, so never one that a recycled id names. A run that would start a
/// child after the ending has begun waits for the ending instead.
void end_children(int signal);

/// Makes writes to a closed pipe fail with EPIPE instead of killing orvel.
/// The driver calls it once at start; children still get the default action.
void ignore_sigpipe();

}  // namespace orvel

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace orvel {

/// The one ending of a run that a signal starts (Ctrl-C, a closed terminal,
/// `kill`), whatever thread it lands on and however many follow.
///
/// The ending signals are taken by one thread of the program's own, never
/// by a handler: every other thread has them blocked. The first starts the
/// ending, which runs its steps in order on an ordinary thread:
///  1. the programs `run_process` runs end (`end_children`: a writer of the
///     user's files is let finish within its bound, then each gets the
///     signal and a short grace, then SIGKILL), with what they run in
///     their process group; what left it, and what the program did not
///     start, are not the run's to end;
///  2. it waits for an `EndingHeldOff` section to close;
///  3. the run's temporaries go (`RemovedOnSignal`), and each `AtEnding`
///     step runs (the terminal's modes put back);
///  4. the stop line (`StopLine`) is said, chosen once the programs have
///     ended, so that it may read back what they left;
///  5. the signal's default action is restored and the signal raised: the
///     run ends as that signal ends a program, and a calling shell stops.
/// A signal after the first skips no step: it is dropped, or it cuts a
/// step held to finish (`EndingHold`), whose wait it shortens. A thread
/// whose program ended during the ending, or that reaches `exit`, waits
/// for the ending instead of saying anything over it.
///
/// A signal the process ignored when this took the signals stays ignored.

/// Takes the ending signals for the run: blocks them on the calling thread,
/// so every thread started after it inherits the block, and starts the
/// thread that takes them. Call it first in `main`, before any thread
/// starts; a guard below calls it too (for a test with one thread), and
/// later calls do nothing.
void take_ending_signals();

/// Has the children the process already has (a job a wrapper started
/// before `exec orvel`) reaped as they end, so that none is held as a
/// zombie; they are not the run's, and nothing else is done to them. The
/// thread that takes the ending signals then takes SIGCHLD too. For
/// `main`, before `take_ending_signals`: a process that started children
/// of its own before then would have them reaped from under it.
void reap_inherited_children();

/// Ends the run now, as `signal` ends a program, through the steps above;
/// on any thread. One that finds the ending under way waits for it.
[[noreturn]] void end_run(int signal);

/// Whether the run's ending has begun.
bool ending_begun();

/// Waits for the ending when it is under way on another thread, which ends
/// the process; returns at once otherwise. For a thread that would go on
/// to say or do something once a program it ran has ended.
void wait_if_ending();

/// True on the thread that runs the ending.
bool running_the_ending();

/// How many ending signals the run has taken, for a caller that sent one to
/// itself and must know it was taken before it goes on.
std::uint64_t ending_signals_taken();

/// The line said last when a signal ends the run, while this lives. The
/// first made of those alive is the one said: an outer step knows more of
/// what the run did than a wait inside it.
class StopLine {
 public:
  using Line = std::function<std::string()>;

  /// `line` is asked for at the ending, once the programs have ended, on
  /// the ending's thread, while this cannot go; it must not wait on the
  /// program's other threads. It may run a program to look again at what
  /// the step left (`run_process` bounds one run there). An empty text
  /// says nothing.
  explicit StopLine(std::function<std::string()> line);
  ~StopLine();
  StopLine(const StopLine&) = delete;
  StopLine& operator=(const StopLine&) = delete;

  /// The line from now on.
  void set(std::function<std::string()> line);

 private:
  std::function<std::string()> line_;
  friend struct EndingState;
};

/// A step the first ending signal does not end: while this holds, the first
/// says `finishing` and the run goes on for at most `bound`; a later signal
/// other than a hang-up, or the bound, then ends the run with that first
/// signal. A hang-up is never a second: a closed terminal sends several,
/// and nobody is left to mean "again". One at a time: another made while
/// one holds does not hold.
class EndingHold {
 public:
  EndingHold(std::string finishing, std::chrono::seconds bound);
  /// Stops holding if `release` has not.
  ~EndingHold();
  EndingHold(const EndingHold&) = delete;
  EndingHold& operator=(const EndingHold&) = delete;

  /// Stops holding, from when a signal ends the run at once: the signal
  /// taken meanwhile (0 for none), for the caller to end the run with.
  int release();

 private:
  std::string finishing_;
  std::chrono::seconds bound_;
  bool holds_ = false;
  friend struct EndingState;
};

/// While this lives, Ctrl-C (SIGINT) is the command's to act on, not the
/// start of the ending: `delivered` is called on the ending's thread for
/// each one and says whether this one ends the run all the same (a
/// repeat). The last made of those alive takes it. `delivered` must be
/// quick and must not make or drop one of these.
class CtrlCTaken {
 public:
  explicit CtrlCTaken(std::function<bool()> delivered);
  ~CtrlCTaken();
  CtrlCTaken(const CtrlCTaken&) = delete;
  CtrlCTaken& operator=(const CtrlCTaken&) = delete;

 private:
  std::function<bool()> delivered_;
  friend struct EndingState;
};

/// While this lives, `signals` are dropped, as `system()` ignores Ctrl-C
/// and Ctrl-\ around its child: the child in the terminal's group decides.
class SignalsLeftToChild {
 public:
  explicit SignalsLeftToChild(std::initializer_list<int> signals);
  ~SignalsLeftToChild();
  SignalsLeftToChild(const SignalsLeftToChild&) = delete;
  SignalsLeftToChild& operator=(const SignalsLeftToChild&) = delete;

 private:
  std::uint32_t mask_ = 0;
};

/// A step of the ending while this lives, run after the temporaries go and
/// before the stop line, on the ending's thread.
class AtEnding {
 public:
  explicit AtEnding(std::function<void()> step);
  ~AtEnding();
  AtEnding(const AtEnding&) = delete;
  AtEnding& operator=(const AtEnding&) = delete;

 private:
  std::function<void()> step_;
  friend struct EndingState;
};

/// While this lives, the ending waits before it removes temporaries and
/// reads the stop line: a change and the line that tells it (a copy put in
/// place) are one step. Made once the ending is under way, it waits for the
/// ending instead: the change is not made. Keep it short; it must not run a
/// program.
class EndingHeldOff {
 public:
  EndingHeldOff();
  ~EndingHeldOff();
  EndingHeldOff(const EndingHeldOff&) = delete;
  EndingHeldOff& operator=(const EndingHeldOff&) = delete;
};

}  // namespace orvel

#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <string_view>

namespace orvel {

/// A step whose effect elsewhere (a request that changes the account) and
/// its record here (a stored token, a map entry, a printed ticket id) must
/// not be split by a signal. While this lives, the first SIGHUP, SIGINT,
/// SIGQUIT or SIGTERM does not end the process: the line "finishing
/// <what> (at most <bound>); Ctrl-C again to stop now" goes to standard
/// error and the step goes on, until `settle` says how it ended and ends the
/// process with the signal's status (128 + its number, as a shell reports
/// it). A second SIGINT, SIGQUIT or SIGTERM, or the bound after the first,
/// ends the process at once with the line set by `if_cut`, which says what
/// may have happened and how to check it. A SIGHUP is never the second: a
/// closed terminal sends more than one, and nobody is left to mean "again".
/// Programs the step runs (`run_process`) are outside the terminal's
/// signals: they finish with the step, and a cut ends them with it (killed
/// if they are slow to) before its line is said.
///
/// A signal the process ignores stays ignored, and one that has a handler
/// of its own keeps it. The lines are written by the handler itself: no
/// thread of the program needs to be free for them. SIGALRM is taken for
/// the bound while this lives.
///
/// One at a time: a signal's action belongs to the whole process.
class FinishOnSignal {
 public:
  static constexpr std::chrono::seconds kBound{30};

  /// `what` completes "finishing …"; `if_cut` is the first cut line.
  FinishOnSignal(std::string_view what, std::string_view if_cut, std::chrono::seconds bound = kBound);
  /// Gives the signals back their former actions. A signal taken and never
  /// settled ends the process here with the cut line: a step that
  /// neither kept its record nor said what became of it may have done
  /// anything.
  ~FinishOnSignal();
  FinishOnSignal(const FinishOnSignal&) = delete;
  FinishOnSignal& operator=(const FinishOnSignal&) = delete;

  /// The line a cut says from now on, as the step learns more (an id).
  void if_cut(std::string_view line);

  /// The step has its record, or has undone its effect, and `outcome`
  /// says which. When a signal was taken, `outcome` goes to standard error
  /// and the process ends with that signal's status. Otherwise the run goes
  /// on, and until this goes a signal says `outcome` (or a later `if_cut`
  /// line: what a wait that follows is for) and ends the process at once.
  void settle(std::string_view outcome);

 private:
  struct sigaction saved_[5] {};
  bool installed_[5] {};
};

}  // namespace orvel

#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/base/ending.h"

namespace orvel {

/// A step whose effect elsewhere (a request that changes the account) and
/// its record here (a stored token, a map entry, a printed ticket id) must
/// not be split by a signal. While this lives, the first SIGHUP, SIGINT,
/// SIGQUIT or SIGTERM does not end the run: the line "finishing <what> (at
/// most <bound>); Ctrl-C again to stop now" goes to standard error and the
/// step goes on, until `settle` says how it ended and ends the run by that
/// signal (`end_run`: it dies by it, as a shell sees). A second SIGINT,
/// SIGQUIT or SIGTERM, or the bound after the first, ends the run at once
/// with the line set by `if_cut`, which says what may have happened and how
/// to check it. A SIGHUP is never the second: a closed terminal sends more
/// than one, and nobody is left to mean "again". Programs the step runs
/// (`run_process`) are outside the terminal's signals: they finish with the
/// step, and a cut ends them with it (killed if they are slow to) before its
/// line is said.
///
/// One at a time: another made while one lives holds nothing.
class FinishOnSignal {
 public:
  static constexpr std::chrono::seconds kBound{30};

  /// `what` completes "finishing …"; `if_cut` is the first cut line.
  FinishOnSignal(std::string_view what, std::string_view if_cut, std::chrono::seconds bound = kBound);
  /// A signal taken and never settled ends the run here with the cut line:
  /// a step that neither kept its record nor said what became of it may
  /// have done anything.
  ~FinishOnSignal();
  FinishOnSignal(const FinishOnSignal&) = delete;
  FinishOnSignal& operator=(const FinishOnSignal&) = delete;

  /// The line a cut says from now on, as the step learns more (an id).
  void if_cut(std::string_view line);
  /// The same, made at the ending once the programs have ended: what the
  /// step left, looked at again then (`StopLine`).
  void if_cut(StopLine::Line line);

  /// The step has its record, or has undone its effect, and `outcome`
  /// says which. When a signal was taken, `outcome` goes to standard error
  /// and the run ends by that signal. Otherwise the run goes on, and until
  /// this goes a signal says `outcome` (or a later `if_cut` line: what a
  /// wait that follows is for) and ends the run at once.
  void settle(std::string_view outcome);

 private:
  StopLine line_;
  EndingHold hold_;
  bool settled_ = false;
};

}  // namespace orvel

#include "lib/base/finish_on_signal.h"

#include <string>
#include <utility>

namespace orvel {

namespace {

StopLine::Line said(std::string_view line) {
  return [line = std::string(line)] { return line; };
}

}  // namespace

FinishOnSignal::FinishOnSignal(std::string_view what, std::string_view if_cut, std::chrono::seconds bound)
    : line_(said(if_cut)),
      hold_("finishing " + std::string(what) + " (at most " + std::to_string(bound.count()) +
                " s); Ctrl-C again to stop now",
            bound) {}

FinishOnSignal::~FinishOnSignal() {
  // A step that went without saying what became of it may have done
  // anything: the cut line says so.
  if (settled_) return;
  if (const int first = hold_.release(); first != 0) end_run(first);
}

void FinishOnSignal::if_cut(std::string_view line) { line_.set(said(line)); }

void FinishOnSignal::if_cut(StopLine::Line line) { line_.set(std::move(line)); }

void FinishOnSignal::settle(std::string_view outcome) {
  // From here a signal says the outcome and ends at once; one that came
  // before ends the run here.
  line_.set(said(outcome));
  settled_ = true;
  if (const int first = hold_.release(); first != 0) end_run(first);
}

}  // namespace orvel

#pragma once

#include <signal.h>

#include <atomic>
#include <string>
#include <string_view>

#include "lib/base/read_back_line.h"

namespace orvel {

/// A wait that a signal may end but must not end silently: a change sent to
/// a service and not yet answered, which may be applied whatever ends the
/// process now. While this lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM write
/// `line` to standard error, then end the process with 128 + the signal's
/// number, as a shell reports it. The handler writes the line itself: the
/// thread waiting on the exchange cannot be asked to.
///
/// A signal the process ignores stays ignored, and one that has a handler of
/// its own keeps it: a step held under `FinishOnSignal` says its own lines.
/// One at a time: while one lives, another does nothing.
class SaidOnSignal {
 public:
  explicit SaidOnSignal(std::string line);
  /// Says `line_if_done` instead once `done` holds, as it stands when the
  /// programs orvel runs have ended (`ProcessRequest::succeeded`): `done`
  /// must outlive this.
  SaidOnSignal(std::string line, const std::atomic<bool>& done, std::string line_if_done);
  /// Says what `line` reads from the step's work once the programs orvel
  /// runs have ended: `line` must outlive this.
  explicit SaidOnSignal(const ReadBackLine& line);
  /// Gives the signals back their former actions.
  ~SaidOnSignal();
  SaidOnSignal(const SaidOnSignal&) = delete;
  SaidOnSignal& operator=(const SaidOnSignal&) = delete;

 private:
  SaidOnSignal(std::string line, std::string line_if_done, const std::atomic<bool>* done,
               const ReadBackLine* read = nullptr);
  // Complete before the handler can see it, and kept until it cannot.
  std::string line_, line_if_done_;
  bool owner_ = false;
  struct sigaction saved_[4] {};
  bool installed_[4] {};
};

}  // namespace orvel

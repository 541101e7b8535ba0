#pragma once

// `orvel tamsy quorum watch`: one line per event of a quorum's run as it
// arrives, and an ending that tells the run's outcome, or the command that
// resumes the watch when the stream closed first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/program/output.h"
#include "src/tamsy/cards/event_stream.h"

namespace orvel {

/// What the stream has established so far.
struct WatchProgress {
  /// Where a resumed watch starts: the given `--from-seq`, then the id of
  /// every event that has one.
  std::optional<std::int64_t> last_seq;
  /// The name of the terminal event, once one arrived.
  std::optional<std::string> terminal;
};

/// Writes the event's line: "{seq} · {event} · {payload}", or under `--json`
/// one compact object of `seq`, `event`, `at` and `payload`.
Status render_watch_event(Output& out, bool json, const WatchEvent& event);

/// Success for a run that produced its verdict; otherwise the error that
/// ends the command (the run's end state, or the command that resumes).
Status event_stream_ended_error(const WatchProgress& progress, std::string_view id);

/// The error of a refused open. `body` is the reply's body, or none when it
/// could not be read.
Error event_stream_open_error(std::uint16_t status, const std::optional<std::string>& body, std::string_view id);

}  // namespace orvel

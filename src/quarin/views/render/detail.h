#pragma once

// One thread in full: `quarin show` (and the views after an edit) as lines,
// `quarin brief` as a short markdown document to hand to whoever works on
// it, and the state and stage labels other views reuse.

#include <optional>
#include <string>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// Everything the board holds about one thread. Stops at a person blocker
/// without kind or name, after the lines before it.
Status render_thread_detail(std::string& out, const Json& thread);

/// The thread after a write (`edit`): `render_thread_detail`, but a part
/// the reply lacks (the title, the type, the goal) is left out rather than
/// shown empty, and the board's long texts are cut as a line's values are,
/// so that the receipt says only what the reply holds and stays readable.
Status render_thread_receipt(std::string& out, const Json& thread);

/// The thread as markdown: state, goal, description, acceptance,
/// verification and the newest handoff, whose own headings are pushed one
/// level down so they sit under "## latest handoff".
Status render_thread_brief(std::string& out, const Json& thread);

/// "in flight · implementation review": the state, then the stage when
/// there is one, underscores shown as spaces.
std::string state_stage_label(const Json& thread);

/// `state_stage_label`, or "{state} · not staged" without a stage.
std::string stage_line(const Json& thread);

/// "next: {stage}" with " (default)" when the ladder chose it; "next:
/// shipped" from shipment review; none for a finished thread.
std::optional<std::string> next_stage_line(const Json& thread);

}  // namespace orvel::quarin

#pragma once

// The text of the quorum commands: a created or edited draft, a page of the
// owned quorums, one quorum in full with its run phase and verdict, and the
// engine report of a finished run.

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/program/output.h"
#include "src/tamsy/cards/quorum_records.h"
#include "src/tamsy/source_records.h"

namespace orvel {

/// The display word of a wire mode; one this build does not know is shown
/// as it comes.
std::string_view mode_label(std::string_view mode);

/// The one-line wording of a quorum's run phase.
std::string phase_text(std::string_view state);

Status render_created_quorum(Output& out, const QuorumSummaryDto& quorum);
Status render_updated_quorum(Output& out, const QuorumSummaryDto& quorum);

/// The page as a table (or the empty-page line) and the footer naming the
/// next page, ten quorums to a page.
Status render_quorum_list(Output& out, const QuorumsListDto& list);

/// The rows, the prompt and context, the phase and, once there is one, the
/// verdict with the passages the panel read.
Status render_quorum_detail(Output& out, const QuorumDetailDto& quorum, const SourceNames& names);

/// The stored report, then its aggregate (`aggregate_text`, the member as
/// Tamsy wrote it) as JSON.
Status render_quorum_report(Output& out, const QuorumReportDto& report, std::string_view aggregate_text);

}  // namespace orvel

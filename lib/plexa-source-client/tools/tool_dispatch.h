#pragma once

#include <string>

#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/tools/toolkit.h"

/// The entry of every tool: a run hands each authorized call here, and only
/// this pair knows the tools by name.
namespace orvel::source_client {

/// Runs the tool the call's arguments name, if the source's adapter serves
/// it and the run is not cancelled; the tool's outcome unchanged, unless a
/// bound on what the call's Git reads may unpack refused one of them: then
/// the refusal names that bound.
ToolOutcome dispatch_tool_call(const ToolCallContext& context, const plexa::source::SourceToolCallV1& call);

ToolRefusal not_served_refusal(const std::string& source_id, plexa::source::SourceToolNameV1 tool);

}  // namespace orvel::source_client

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plexa-protocol/source/outcome.h"
#include "lib/plexa-protocol/source/policy.h"

/// How a tool call's outcome reads to the hosted model: one compact JSON
/// text of the result or error and the call's own evidence, within what one
/// message may carry.
namespace orvel::tamsy {

/// The longest message content the session accepts (and the longest text
/// of a model response).
inline constexpr std::size_t kMessageContentLimit = 98'304;

/// What a message that outgrew the bound says instead.
inline constexpr std::string_view kResultTooLargeMessage =
    "that result is too large to return in one turn; ask for less";

/// A message whose content is never empty (one space instead) and never
/// over the bound (cut at a character boundary).
plexa::source::SourceJobMessageV1 make_job_message(plexa::source::SourceJobRoleV1 role, std::string_view content,
                                                   std::optional<std::string> call_id);

/// The tool message answering `call_id`: {"result"|"error":…,"evidence":[…]}
/// with absent fields left out, the evidence being the call's own records in
/// list order without their call id and excerpt; or the single-key error
/// object asking for less when that text is over the bound.
plexa::source::SourceJobMessageV1 tool_outcome_message(
    const std::string& call_id, const plexa::source::SourceToolOutcomeV1& outcome,
    const std::vector<plexa::source::SourceEvidenceRecordV1>& evidence);

}  // namespace orvel::tamsy

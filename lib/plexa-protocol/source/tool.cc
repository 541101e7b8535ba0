/*
 * Validates tool calls and finished transcript entries. ArgumentsValidator has one overload for
 * each alternative of SourceToolArgumentsV1, and std::visit picks the one for the call's tool.
 * validate_tool_call checks the identifiers, then the arguments, then the evidence ids and the
 * continuation, and returns the first failure. A transcript entry passes when its call, its
 * outcome and both timestamps pass.
 */
#include "lib/plexa-protocol/source/tool.h"

#include "lib/plexa-protocol/source/validate.h"

namespace orvel::plexa::source {
namespace {

constexpr std::size_t kMaxEvidenceIds = 500;

// Every tool that takes a limit shares this 1..=500 range; the struct default of 1 passes.
Status check_limit(std::uint32_t limit) { return check_within("limit", limit, 1, 500); }

struct ArgumentsValidator {
  Status operator()(const SourceListArgumentsV1& a) const {
    if (a.prefix) ORVEL_TRY(validate_logical_path("prefix", *a.prefix));
    // The struct default depth of 1 passes, and 0 fails.
    ORVEL_TRY(check_within("depth", a.depth, 1, 32));
    return check_limit(a.limit);
  }
  Status operator()(const SourceSearchArgumentsV1& a) const {
    ORVEL_TRY(check_bounded_text("query", a.query, 512));
    if (a.path_filter) ORVEL_TRY(check_bounded_text("path_filter", *a.path_filter, 256));
    return check_limit(a.limit);
  }
  Status operator()(const SourceReadArgumentsV1& a) const {
    ORVEL_TRY(validate_logical_path("logical_path", a.logical_path));
    // When both ranges are given, this rule fails before either range is checked.
    if (a.lines && a.bytes) return invalid("a read names a line range or a byte range, never both");
    if (a.lines) ORVEL_TRY(validate_location(*a.lines));
    // The byte range must be non-empty: start 10 and end 10 fails, start 10 and end 11 passes.
    if (a.bytes && a.bytes->end_byte <= a.bytes->start_byte)
      return invalid("bytes.end_byte must be greater than bytes.start_byte");
    return {};
  }
  Status operator()(const SourceStructureArgumentsV1& a) const {
    return validate_logical_path("logical_path", a.logical_path);
  }
  Status operator()(const ObsidianLinksArgumentsV1& a) const {
    ORVEL_TRY(validate_logical_path("logical_path", a.logical_path));
    if (a.block_id) ORVEL_TRY(check_identifier("block_id", *a.block_id, 64));
    return check_limit(a.limit);
  }
  Status operator()(const GitDiffArgumentsV1& a) const {
    if (a.base) ORVEL_TRY(check_identifier("base", *a.base, 128));
    if (a.head) ORVEL_TRY(check_identifier("head", *a.head, 128));
    if (a.path_filter) ORVEL_TRY(check_bounded_text("path_filter", *a.path_filter, 256));
    // At least one of base, head or the dirty-patch flag must be set; a lone base or a lone head
    // passes.
    if (!a.base && !a.head && !a.include_frozen_dirty_patch)
      return invalid("git.diff needs a base/head range or the frozen dirty patch");
    return check_limit(a.limit);
  }
  Status operator()(const GitHistoryArgumentsV1& a) const {
    ORVEL_TRY(validate_logical_path("logical_path", a.logical_path));
    return check_limit(a.limit);
  }
};

}  // namespace

Status validate_tool_arguments(const SourceToolArgumentsV1& arguments) {
  return std::visit(ArgumentsValidator{}, arguments);
}

Status validate_tool_call(const SourceToolCallV1& call) {
  ORVEL_TRY(check_protocol_version(call.protocol_version));
  ORVEL_TRY(check_identifier("call_id", call.call_id, 64));
  ORVEL_TRY(check_identifier("source_id", call.source_id, 64));
  ORVEL_TRY(check_identifier("revision_id", call.revision_id, 128));
  ORVEL_TRY(validate_tool_arguments(call.arguments));
  // The count cap comes before the checks on each entry, so 501 ids fail on their number alone.
  if (call.evidence_ids.size() > kMaxEvidenceIds)
    return invalid("evidence_ids must contain at most 500 entries");
  // Only source.list may be called without evidence ids; for example, an empty list on a
  // source.read call fails with a text naming "source.read".
  SourceToolNameV1 tool = tool_of(call.arguments);
  if (call.evidence_ids.empty() && tool != SourceToolNameV1::source_list)
    return invalid("evidence_ids must be supplied for " + std::string(wire_name(tool)));
  for (const std::string& id : call.evidence_ids) ORVEL_TRY(check_identifier("evidence_ids", id, 64));
  ORVEL_TRY(check_distinct("evidence_ids", {call.evidence_ids.begin(), call.evidence_ids.end()}));
  if (call.continuation) ORVEL_TRY(check_bounded_text("continuation", *call.continuation, 4096));
  return {};
}

Status validate_transcript_entry(const SourceToolTranscriptEntryV1& entry) {
  ORVEL_TRY(validate_tool_call(entry.call));
  ORVEL_TRY(validate_tool_outcome(entry.outcome));
  // Both timestamps are checked for shape only; completed_at is not compared with started_at.
  ORVEL_TRY(check_timestamp("started_at", entry.started_at));
  ORVEL_TRY(check_timestamp("completed_at", entry.completed_at));
  return {};
}

}  // namespace orvel::plexa::source

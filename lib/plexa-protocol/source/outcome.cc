/*
 * Validates tool results and their payloads, and maps each payload kind to its wire key and to the
 * tool that answers with it. validate_tool_outcome sends a result to validate_tool_result. That
 * function checks the envelope fields, the pairing of truncated with continuation, and whether the
 * kind must carry logical_path and content_hash, then passes the payload to validate_tool_payload.
 * That visitor caps each list at 500 entries and checks every element, and it also requires
 * listing and search entries to ascend byte-wise through compare_bytes. Each check returns the
 * first failing Status, so later checks are not reached.
 */
#include "lib/plexa-protocol/source/outcome.h"

#include <array>

#include "lib/plexa-protocol/source/validate.h"

namespace orvel::plexa::source {
namespace {

// Indexed by the payload variant's index, so the order must match the alternatives of
// SourceToolPayloadV1, and both tables must grow together with the variant.
constexpr std::array<std::string_view, 7> kPayloadKindNames = {
    "text", "entries", "matches", "outline", "links", "diff_chunks", "commits",
};
// Same indexing as the names: text is answered by source_read, entries by source_list, and so on
// down to commits by git_history.
constexpr std::array<SourceToolNameV1, 7> kPayloadTools = {
    SourceToolNameV1::source_read,    SourceToolNameV1::source_list,
    SourceToolNameV1::source_search,  SourceToolNameV1::source_structure,
    SourceToolNameV1::obsidian_links, SourceToolNameV1::git_diff,
    SourceToolNameV1::git_history,
};

// kMaxEvidencePayload caps an evidence record's payload string in bytes (1048576 is 1024 × 1024).
constexpr std::size_t kMaxPayloadEntries = 500;
constexpr std::size_t kMaxEvidencePayload = 1048576;

template <class T>
Status check_payload_count(const std::vector<T>& list) {
  // The bound is inclusive: a list of exactly 500 entries passes and 501 fails.
  if (list.size() > kMaxPayloadEntries) return invalid("a payload must carry at most 500 entries");
  return {};
}

// Byte order with a shorter common prefix first: std::string_view's compare
// on char may be signed, so compare as unsigned bytes.
int compare_bytes(std::string_view a, std::string_view b) {
  // Only the shared prefix is compared; "ab" against "abc" finds no difference there and falls
  // through to the length rule, giving -1.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Cast to unsigned so a byte such as 0xC3 ranks above 'a', where a signed char compare would
    // place it below.
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Status validate_entries(const std::vector<SourceEntryV1>& entries) {
  // All paths are checked before order, so a malformed path is reported ahead of an ordering
  // error.
  for (const SourceEntryV1& entry : entries)
    ORVEL_TRY(validate_logical_path("logical_path", entry.logical_path));
  // Strict ascent: a comparison of 0 means a duplicate path, which is refused just like a descent.
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (compare_bytes(entries[i - 1].logical_path, entries[i].logical_path) >= 0)
      return invalid("source.list entries must ascend by logical_path");
  return {};
}

Status validate_matches(const std::vector<SourceEvidenceRecordV1>& matches) {
  for (const SourceEvidenceRecordV1& record : matches) ORVEL_TRY(validate_evidence_record(record));
  for (std::size_t i = 1; i < matches.size(); ++i) {
    const auto& prev = matches[i - 1];
    const auto& next = matches[i];
    int order = compare_bytes(prev.logical_path, next.logical_path);
    // Path decides first; within one path start_line must strictly rise, so two matches on the
    // same path and start line are refused even if their end_line differs.
    if (order > 0 || (order == 0 && prev.location.start_line >= next.location.start_line))
      return invalid("source.search matches must ascend by logical_path then start_line");
  }
  return {};
}

template <class T, class F>
Status validate_each(const std::vector<T>& list, F validate) {
  for (const T& item : list) ORVEL_TRY(validate(item));
  return {};
}

}  // namespace

// A SourceMatchesPayloadV1 has index 2 and yields "matches".
std::string_view payload_kind_name(const SourceToolPayloadV1& payload) {
  return kPayloadKindNames[payload.index()];
}

SourceToolNameV1 payload_tool(const SourceToolPayloadV1& payload) {
  return kPayloadTools[payload.index()];
}

Status validate_location(const SourceLocationV1& location) {
  // Lines count from 1, so 0 is refused; an end_line equal to start_line is a valid one-line span.
  if (location.start_line == 0) return invalid("location.start_line must be 1-based");
  if (location.end_line < location.start_line)
    return invalid("location.end_line must not precede location.start_line");
  return {};
}

Status validate_tool_result(const SourceToolResultV1& result) {
  // Envelope fields come first, each with its own length bound (128 for revision_id, 64 for the
  // other ids), and optional fields are checked only when present.
  ORVEL_TRY(check_protocol_version(result.protocol_version));
  ORVEL_TRY(check_identifier("call_id", result.call_id, 64));
  ORVEL_TRY(check_identifier("source_id", result.source_id, 64));
  ORVEL_TRY(check_identifier("revision_id", result.revision_id, 128));
  if (result.logical_path) ORVEL_TRY(validate_logical_path("logical_path", *result.logical_path));
  if (result.content_hash) ORVEL_TRY(check_digest("content_hash", *result.content_hash));
  if (result.location) ORVEL_TRY(validate_location(*result.location));
  // truncated and continuation must agree: a truncated result needs a continuation, and an
  // untruncated one must have none.
  if (result.truncated && !result.continuation)
    return invalid("a truncated result must supply a continuation");
  if (!result.truncated && result.continuation)
    return invalid("an untruncated result must not supply a continuation");
  if (result.continuation) ORVEL_TRY(check_bounded_text("continuation", *result.continuation, 4096));

  // The answering tool's wire name is used only to build the messages below.
  std::string tool(wire_name(payload_tool(result.payload)));
  // Text (source_read) and outline (source_structure) results describe a single file's content, so
  // they must name its path and carry its hash; every other kind keeps hashes on its elements, and
  // a hash on the envelope is refused.
  bool addresses_content = std::holds_alternative<SourceTextPayloadV1>(result.payload) ||
                           std::holds_alternative<SourceOutlinePayloadV1>(result.payload);
  if (addresses_content) {
    if (!result.logical_path) return invalid(tool + " must name the logical_path it addresses");
    if (!result.content_hash) return invalid(tool + " returns content and must carry a content_hash");
  } else if (result.content_hash) {
    return invalid(tool + " carries content hashes on its entries, not on the envelope");
  }
  // Payload checks run only after the whole envelope has passed.
  return validate_tool_payload(result.payload);
}

Status validate_tool_payload(const SourceToolPayloadV1& payload) {
  struct Visitor {
    // Text has no count or element rule here.
    Status operator()(const SourceTextPayloadV1&) const { return {}; }
    Status operator()(const SourceEntriesPayloadV1& p) const {
      // The count is checked before the elements, so an oversized list fails without its entries
      // being walked.
      ORVEL_TRY(check_payload_count(p.entries));
      return validate_entries(p.entries);
    }
    Status operator()(const SourceMatchesPayloadV1& p) const {
      ORVEL_TRY(check_payload_count(p.matches));
      return validate_matches(p.matches);
    }
    Status operator()(const SourceOutlinePayloadV1& p) const {
      ORVEL_TRY(check_payload_count(p.outline));
      return validate_each(p.outline, validate_outline_node);
    }
    Status operator()(const SourceLinksPayloadV1& p) const {
      ORVEL_TRY(check_payload_count(p.links));
      return validate_each(p.links, validate_source_link);
    }
    Status operator()(const SourceDiffChunksPayloadV1& p) const {
      ORVEL_TRY(check_payload_count(p.diff_chunks));
      // Diff chunks reuse the evidence-record check but, unlike matches, carry no ordering rule.
      return validate_each(p.diff_chunks, validate_evidence_record);
    }
    Status operator()(const SourceCommitsPayloadV1& p) const {
      ORVEL_TRY(check_payload_count(p.commits));
      return validate_each(p.commits, validate_source_commit);
    }
  };
  return std::visit(Visitor{}, payload);
}

Status validate_outline_node(const SourceOutlineNodeV1& node) {
  ORVEL_TRY(check_bounded_text("title", node.title, 512));
  // Depth 0 is refused; no upper bound and no relation between neighbouring nodes' depths is
  // checked.
  if (node.depth == 0) return invalid("outline depth must be 1-based");
  if (node.block_id) ORVEL_TRY(check_identifier("block_id", *node.block_id, 64));
  return validate_location(node.location);
}

Status validate_source_link(const SourceLinkV1& link) {
  ORVEL_TRY(validate_logical_path("logical_path", link.logical_path));
  if (link.location) ORVEL_TRY(validate_location(*link.location));
  if (link.block_id) ORVEL_TRY(check_identifier("block_id", *link.block_id, 64));
  return {};
}

Status validate_source_commit(const SourceCommitV1& commit) {
  ORVEL_TRY(check_identifier("commit_id", commit.commit_id, 128));
  ORVEL_TRY(check_timestamp("authored_at", commit.authored_at));
  ORVEL_TRY(check_bounded_text("subject", commit.subject, 512));
  return {};
}

Status validate_evidence_record(const SourceEvidenceRecordV1& record) {
  ORVEL_TRY(check_identifier("call_id", record.call_id, 64));
  ORVEL_TRY(check_identifier("evidence_id", record.evidence_id, 64));
  ORVEL_TRY(check_identifier("source_id", record.source_id, 64));
  ORVEL_TRY(check_identifier("revision_id", record.revision_id, 128));
  ORVEL_TRY(validate_logical_path("logical_path", record.logical_path));
  ORVEL_TRY(check_digest("content_hash", record.content_hash));
  ORVEL_TRY(validate_location(record.location));
  // The bound applies to the payload's byte length; exactly 1048576 bytes passes.
  if (record.payload.size() > kMaxEvidencePayload)
    return invalid("payload must be at most 1048576 bytes");
  return {};
}

Status validate_tool_outcome(const SourceToolOutcomeV1& outcome) {
  if (const auto* result = std::get_if<SourceToolResultV1>(&outcome))
    return validate_tool_result(*result);
  // With only two alternatives, anything that is not a result is read as the error.
  return validate_source_error(std::get<SourceErrorV1>(outcome));
}

}  // namespace orvel::plexa::source

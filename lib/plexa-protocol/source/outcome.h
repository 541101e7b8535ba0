#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/source_error.h"
#include "lib/plexa-protocol/source/tool_name.h"

/// The answer to one tool call: a result with its payload, or a protocol
/// error. Evidence records are what a run may later cite.
namespace orvel::plexa::source {

/// Lines of a file, counted from 1, both ends included.
struct SourceLocationV1 {
  std::uint32_t start_line = 1;
  std::uint32_t end_line = 1;

  bool operator==(const SourceLocationV1&) const = default;
};

enum class SourceEntryKindV1 : std::uint8_t { file, directory };
enum class SourceLinkKindV1 : std::uint8_t { outgoing, incoming };

struct SourceEntryV1 {
  std::string logical_path;
  SourceEntryKindV1 kind = SourceEntryKindV1::file;
  std::uint64_t byte_size = 0;
  bool readable = false;

  bool operator==(const SourceEntryV1&) const = default;
};

struct SourceOutlineNodeV1 {
  std::string title;
  std::uint32_t depth = 1;
  SourceLocationV1 location;
  std::optional<std::string> block_id;

  bool operator==(const SourceOutlineNodeV1&) const = default;
};

struct SourceLinkV1 {
  std::string logical_path;
  SourceLinkKindV1 kind = SourceLinkKindV1::outgoing;
  std::optional<SourceLocationV1> location;
  std::optional<std::string> block_id;

  bool operator==(const SourceLinkV1&) const = default;
};

struct SourceCommitV1 {
  std::string commit_id;
  std::string authored_at;
  std::string subject;

  bool operator==(const SourceCommitV1&) const = default;
};

/// A search match or a diff chunk, citable by its `evidence_id`.
struct SourceEvidenceRecordV1 {
  std::string call_id;
  std::string evidence_id;
  std::string source_id;
  std::string revision_id;
  std::string logical_path;
  std::string content_hash;
  SourceLocationV1 location;
  std::string payload;

  bool operator==(const SourceEvidenceRecordV1&) const = default;
};

/// Payload kinds. `matches` and `diff_chunks` hold the same element type, so
/// each list kind has its own wrapper and the variant index is the kind.
struct SourceTextPayloadV1 {
  std::string text;
  bool operator==(const SourceTextPayloadV1&) const = default;
};
struct SourceEntriesPayloadV1 {
  std::vector<SourceEntryV1> entries;
  bool operator==(const SourceEntriesPayloadV1&) const = default;
};
struct SourceMatchesPayloadV1 {
  std::vector<SourceEvidenceRecordV1> matches;
  bool operator==(const SourceMatchesPayloadV1&) const = default;
};
struct SourceOutlinePayloadV1 {
  std::vector<SourceOutlineNodeV1> outline;
  bool operator==(const SourceOutlinePayloadV1&) const = default;
};
struct SourceLinksPayloadV1 {
  std::vector<SourceLinkV1> links;
  bool operator==(const SourceLinksPayloadV1&) const = default;
};
struct SourceDiffChunksPayloadV1 {
  std::vector<SourceEvidenceRecordV1> diff_chunks;
  bool operator==(const SourceDiffChunksPayloadV1&) const = default;
};
struct SourceCommitsPayloadV1 {
  std::vector<SourceCommitV1> commits;
  bool operator==(const SourceCommitsPayloadV1&) const = default;
};

/// Alternatives in wire order: text, entries, matches, outline, links,
/// diff_chunks, commits.
using SourceToolPayloadV1 =
    std::variant<SourceTextPayloadV1, SourceEntriesPayloadV1, SourceMatchesPayloadV1,
                 SourceOutlinePayloadV1, SourceLinksPayloadV1, SourceDiffChunksPayloadV1,
                 SourceCommitsPayloadV1>;

/// The wire key of a payload kind ("text", "entries", ...).
std::string_view payload_kind_name(const SourceToolPayloadV1& payload);
/// The tool that answers with this payload kind, for messages.
SourceToolNameV1 payload_tool(const SourceToolPayloadV1& payload);

struct SourceToolResultV1 {
  std::uint32_t protocol_version = 1;
  std::string call_id;
  std::string source_id;
  std::string revision_id;
  std::optional<std::string> logical_path;
  std::optional<std::string> content_hash;
  std::optional<SourceLocationV1> location;
  bool truncated = false;
  std::optional<std::string> continuation;
  SourceToolPayloadV1 payload;

  bool operator==(const SourceToolResultV1&) const = default;
};

/// Alternatives in wire order: result, error.
using SourceToolOutcomeV1 = std::variant<SourceToolResultV1, SourceErrorV1>;

Status validate_location(const SourceLocationV1& location);
Status validate_tool_result(const SourceToolResultV1& result);
Status validate_tool_payload(const SourceToolPayloadV1& payload);
Status validate_outline_node(const SourceOutlineNodeV1& node);
Status validate_source_link(const SourceLinkV1& link);
Status validate_source_commit(const SourceCommitV1& commit);
Status validate_evidence_record(const SourceEvidenceRecordV1& record);
/// A result by `validate_tool_result`, an error by `validate_source_error`.
Status validate_tool_outcome(const SourceToolOutcomeV1& outcome);

}  // namespace orvel::plexa::source

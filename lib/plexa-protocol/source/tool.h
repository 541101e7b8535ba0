#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/outcome.h"
#include "lib/plexa-protocol/source/tool_name.h"

/// A tool call that a hosted run's model makes, and the record of a finished
/// call that the client reports back with the job's result.
namespace orvel::plexa::source {

struct SourceListArgumentsV1 {
  std::optional<std::string> prefix;
  std::uint32_t depth = 1;
  std::uint32_t limit = 1;
  bool operator==(const SourceListArgumentsV1&) const = default;
};

struct SourceSearchArgumentsV1 {
  std::string query;
  std::optional<std::string> path_filter;
  std::uint32_t limit = 1;
  bool operator==(const SourceSearchArgumentsV1&) const = default;
};

/// Byte positions in a file; the end is exclusive.
struct SourceByteRangeV1 {
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  bool operator==(const SourceByteRangeV1&) const = default;
};

struct SourceReadArgumentsV1 {
  std::string logical_path;
  std::optional<SourceLocationV1> lines;
  std::optional<SourceByteRangeV1> bytes;
  bool operator==(const SourceReadArgumentsV1&) const = default;
};

struct SourceStructureArgumentsV1 {
  std::string logical_path;
  bool operator==(const SourceStructureArgumentsV1&) const = default;
};

enum class SourceLinkDirectionV1 : std::uint8_t { outgoing, incoming, both };

struct ObsidianLinksArgumentsV1 {
  std::string logical_path;
  std::optional<std::string> block_id;
  SourceLinkDirectionV1 direction = SourceLinkDirectionV1::both;
  std::uint32_t limit = 1;
  bool operator==(const ObsidianLinksArgumentsV1&) const = default;
};

struct GitDiffArgumentsV1 {
  std::optional<std::string> base;
  std::optional<std::string> head;
  std::optional<std::string> path_filter;
  bool include_frozen_dirty_patch = false;
  std::uint32_t limit = 1;
  bool operator==(const GitDiffArgumentsV1&) const = default;
};

struct GitHistoryArgumentsV1 {
  std::string logical_path;
  std::uint32_t limit = 1;
  bool operator==(const GitHistoryArgumentsV1&) const = default;
};

/// The tool of a call is the alternative its arguments hold; the order is
/// that of `SourceToolNameV1`, so the index is the tool.
using SourceToolArgumentsV1 =
    std::variant<SourceListArgumentsV1, SourceSearchArgumentsV1, SourceReadArgumentsV1,
                 SourceStructureArgumentsV1, ObsidianLinksArgumentsV1, GitDiffArgumentsV1,
                 GitHistoryArgumentsV1>;

inline SourceToolNameV1 tool_of(const SourceToolArgumentsV1& arguments) {
  return static_cast<SourceToolNameV1>(arguments.index());
}

struct SourceToolCallV1 {
  std::uint32_t protocol_version = 1;
  std::string call_id;
  std::string source_id;
  std::string revision_id;
  SourceToolArgumentsV1 arguments;
  /// Missing on the wire means empty; an empty list is not written.
  std::vector<std::string> evidence_ids;
  std::optional<std::string> continuation;
  bool operator==(const SourceToolCallV1&) const = default;
};

struct SourceToolTranscriptEntryV1 {
  SourceToolCallV1 call;
  SourceToolOutcomeV1 outcome;
  std::string started_at;
  std::string completed_at;
  bool operator==(const SourceToolTranscriptEntryV1&) const = default;
};

Status validate_tool_call(const SourceToolCallV1& call);
Status validate_tool_arguments(const SourceToolArgumentsV1& arguments);
Status validate_transcript_entry(const SourceToolTranscriptEntryV1& entry);

}  // namespace orvel::plexa::source

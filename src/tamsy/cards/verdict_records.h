#pragma once

// A published verdict card as Tamsy hands it out (verdict show, each card
// of a feed page, the card inside a quorum's detail) and the feed page.
// Strict about types and the keys a card cannot do without, lenient about
// the rest: unknown keys are skipped, optional ones may be absent or null.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/json/record.h"
#include "src/tamsy/cards/freeform_records.h"

namespace orvel {

/// The community's votes on a card.
struct VoteTallyDto {
  std::int64_t for_count = 0;
  std::int64_t against_count = 0;
  bool operator==(const VoteTallyDto&) const = default;
};

/// A line range; the end is not checked against the start.
struct CitationLocationDto {
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  bool operator==(const CitationLocationDto&) const = default;
};

/// One passage of a hosted source that the panel read.
struct VerdictCitationDto {
  std::optional<std::string> source_id;
  std::optional<std::string> logical_path;
  std::optional<CitationLocationDto> location;
  bool operator==(const VerdictCitationDto&) const = default;
};

/// One published verdict card. Texts are kept exactly as sent.
struct VerdictCardDto {
  std::string id;
  std::string headline;
  std::string summary;
  std::string category;
  std::string prompt;
  std::optional<std::int64_t> confidence;
  std::optional<std::string> confidence_label;
  std::optional<std::string> range_label;
  bool too_close = false;
  VoteTallyDto tally;
  /// The caller's own vote, as the service words it.
  std::optional<std::string> viewer_vote;
  std::int64_t comment_count = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> deadline;
  std::vector<std::string> choices;
  std::optional<std::string> unit;
  std::optional<std::string> context;
  std::optional<std::string> evidence_policy;
  std::optional<FreeformCardDto> freeform;
  /// Absent is none; an empty list is kept apart from it (both show
  /// nothing).
  std::optional<std::vector<VerdictCitationDto>> citations;
  bool operator==(const VerdictCardDto&) const = default;
};

/// One page of the feed.
struct FeedDto {
  std::vector<VerdictCardDto> cards;
  bool has_more = false;
  std::optional<std::string> next_cursor;
  bool operator==(const FeedDto&) const = default;
};

const json::RecordDescriptor<VoteTallyDto>& json_record(std::type_identity<VoteTallyDto>);
const json::RecordDescriptor<CitationLocationDto>& json_record(std::type_identity<CitationLocationDto>);
const json::RecordDescriptor<VerdictCitationDto>& json_record(std::type_identity<VerdictCitationDto>);
const json::RecordDescriptor<VerdictCardDto>& json_record(std::type_identity<VerdictCardDto>);
const json::RecordDescriptor<FeedDto>& json_record(std::type_identity<FeedDto>);

}  // namespace orvel

#pragma once

// Quorums as Tamsy describes them (one quorum in full, the short record of a
// list row or of a create or edit reply, a list page, the stored engine
// report, a gate rating) and the answer of a start with the gate's findings.
// Texts are kept exactly as sent; unknown keys are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json/json.h"
#include "lib/base/json/record.h"
#include "lib/base/json/tagged.h"
#include "src/tamsy/cards/verdict_records.h"

namespace orvel {

/// One quorum in full. `mode` and `state` are any text: the renderers word
/// the ones they know and show the others as they come.
struct QuorumDetailDto {
  std::string id;
  std::string mode;
  std::string prompt;
  std::optional<std::string> context;
  std::optional<std::string> tier_label;
  std::optional<std::string> evidence_policy;
  std::vector<std::string> choices;
  std::optional<std::string> unit;
  /// Kept as sent, never read as a time.
  std::optional<std::string> deadline;
  std::optional<std::int64_t> panel_size;
  std::vector<std::string> reviewer_aliases;
  std::vector<std::string> source_ids;
  std::string state;
  std::optional<VerdictCardDto> verdict;
  bool operator==(const QuorumDetailDto&) const = default;
};

/// One owned quorum, short.
struct QuorumSummaryDto {
  std::string id;
  std::string mode;
  std::string prompt;
  std::string state;
  /// A timestamp; its first ten characters are the date shown.
  std::string created_at;
  bool operator==(const QuorumSummaryDto&) const = default;
};

/// One page of the owned quorums; `page` counts from 0.
struct QuorumsListDto {
  std::int64_t page = 0;
  std::int64_t total = 0;
  std::vector<QuorumSummaryDto> quorums;
  bool operator==(const QuorumsListDto&) const = default;
};

/// The engine report captured when a run completed.
struct QuorumReportDto {
  std::string quorum_id;
  std::optional<std::string> report;
  /// JSON null when the capture holds none.
  json::Value aggregate;
  std::string captured_at;
  bool operator==(const QuorumReportDto&) const = default;
};

struct GateRatingDto {
  std::string decision_id;
  std::string rating;
};

/// A fix the gate suggests: a better wording, another mode, or one this
/// build does not know and leaves to `--json`.
struct RewordSuggestion {
  std::string question;
  bool operator==(const RewordSuggestion&) const = default;
};
struct RecastSuggestion {
  /// A wire mode.
  std::string mode;
  std::vector<std::string> choices;
  bool operator==(const RecastSuggestion&) const = default;
};
struct UnknownSuggestion {
  bool operator==(const UnknownSuggestion&) const = default;
};
using GateSuggestionDto = std::variant<RewordSuggestion, RecastSuggestion, UnknownSuggestion>;

/// One finding of the gate, named by its rule; "reject" alone blocks.
struct GateFindingDto {
  std::string rule_id;
  std::optional<std::string> severity;
  std::vector<GateSuggestionDto> suggestions;
  bool operator==(const GateFindingDto&) const = default;
};

/// Tamsy's answer to a start (and to a cancel).
struct QuorumStartDto {
  std::string id;
  std::string state;
  std::optional<std::string> decision_id;
  std::vector<GateFindingDto> findings;
  bool operator==(const QuorumStartDto&) const = default;
};

/// The details of a start the gate refused.
struct GateRejectionDto {
  std::string decision_id;
  std::vector<GateFindingDto> findings;
  bool operator==(const GateRejectionDto&) const = default;
};

const json::RecordDescriptor<QuorumDetailDto>& json_record(std::type_identity<QuorumDetailDto>);
const json::RecordDescriptor<QuorumSummaryDto>& json_record(std::type_identity<QuorumSummaryDto>);
const json::RecordDescriptor<QuorumsListDto>& json_record(std::type_identity<QuorumsListDto>);
const json::RecordDescriptor<QuorumReportDto>& json_record(std::type_identity<QuorumReportDto>);
const json::RecordDescriptor<GateRatingDto>& json_record(std::type_identity<GateRatingDto>);
const json::RecordDescriptor<RewordSuggestion>& json_record(std::type_identity<RewordSuggestion>);
const json::RecordDescriptor<RecastSuggestion>& json_record(std::type_identity<RecastSuggestion>);
const json::TaggedDescriptor<GateSuggestionDto>& json_tagged(std::type_identity<GateSuggestionDto>);
const json::RecordDescriptor<GateFindingDto>& json_record(std::type_identity<GateFindingDto>);
const json::RecordDescriptor<QuorumStartDto>& json_record(std::type_identity<QuorumStartDto>);
const json::RecordDescriptor<GateRejectionDto>& json_record(std::type_identity<GateRejectionDto>);

Result<QuorumDetailDto> deserialize_quorum_detail(const json::Value& value);
Result<QuorumSummaryDto> deserialize_quorum_summary(const json::Value& value);
Result<std::vector<QuorumSummaryDto>> deserialize_quorum_summaries(const json::Value& value);

}  // namespace orvel

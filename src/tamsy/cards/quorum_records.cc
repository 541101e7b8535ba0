/*
 * Defines the JSON descriptors for the quorum records Tamsy sends, plus three decoding entry
 * points. Plain records map snake_case keys to members through json_record overloads. A gate
 * suggestion is a tagged union whose "kind" key selects the alternative. Each deserialize function
 * hands a parsed json::Value to json::decode_value for its type, and the last one decodes a JSON
 * array of summaries.
 */
#include "src/tamsy/cards/quorum_records.h"

namespace orvel {

using json::RecordDescriptor;

// id, mode, prompt, source_ids and state are required, and choices and reviewer_aliases are
// defaulted. The rest are optional, including verdict, whose VerdictCardDto comes from
// verdict_records.h.
const RecordDescriptor<QuorumDetailDto>& json_record(std::type_identity<QuorumDetailDto>) {
  static const auto d = RecordDescriptor<QuorumDetailDto>("QuorumDetailDto")
                            .required("id", &QuorumDetailDto::id)
                            .required("mode", &QuorumDetailDto::mode)
                            .required("prompt", &QuorumDetailDto::prompt)
                            .optional("context", &QuorumDetailDto::context)
                            .optional("tier_label", &QuorumDetailDto::tier_label)
                            .optional("evidence_policy", &QuorumDetailDto::evidence_policy)
                            .defaulted("choices", &QuorumDetailDto::choices)
                            .optional("unit", &QuorumDetailDto::unit)
                            .optional("deadline", &QuorumDetailDto::deadline)
                            .optional("panel_size", &QuorumDetailDto::panel_size)
                            .defaulted("reviewer_aliases", &QuorumDetailDto::reviewer_aliases)
                            .required("source_ids", &QuorumDetailDto::source_ids)
                            .required("state", &QuorumDetailDto::state)
                            .optional("verdict", &QuorumDetailDto::verdict);
  return d;
}

// Every key is required, so a summary missing any one of them does not decode.
const RecordDescriptor<QuorumSummaryDto>& json_record(std::type_identity<QuorumSummaryDto>) {
  static const auto d = RecordDescriptor<QuorumSummaryDto>("QuorumSummaryDto")
                            .required("id", &QuorumSummaryDto::id)
                            .required("mode", &QuorumSummaryDto::mode)
                            .required("prompt", &QuorumSummaryDto::prompt)
                            .required("state", &QuorumSummaryDto::state)
                            .required("created_at", &QuorumSummaryDto::created_at);
  return d;
}

// quorums is required, unlike most list members in this file, which are defaulted.
const RecordDescriptor<QuorumsListDto>& json_record(std::type_identity<QuorumsListDto>) {
  static const auto d = RecordDescriptor<QuorumsListDto>("QuorumsListDto")
                            .required("page", &QuorumsListDto::page)
                            .required("total", &QuorumsListDto::total)
                            .required("quorums", &QuorumsListDto::quorums);
  return d;
}

// quorum_id and captured_at are required, report is optional, and aggregate is defaulted into a
// raw json::Value that is kept undecoded.
const RecordDescriptor<QuorumReportDto>& json_record(std::type_identity<QuorumReportDto>) {
  static const auto d = RecordDescriptor<QuorumReportDto>("QuorumReportDto")
                            .required("quorum_id", &QuorumReportDto::quorum_id)
                            .optional("report", &QuorumReportDto::report)
                            .defaulted("aggregate", &QuorumReportDto::aggregate)
                            .required("captured_at", &QuorumReportDto::captured_at);
  return d;
}

// Both keys are required.
const RecordDescriptor<GateRatingDto>& json_record(std::type_identity<GateRatingDto>) {
  static const auto d = RecordDescriptor<GateRatingDto>("GateRatingDto")
                            .required("decision_id", &GateRatingDto::decision_id)
                            .required("rating", &GateRatingDto::rating);
  return d;
}

const RecordDescriptor<RewordSuggestion>& json_record(std::type_identity<RewordSuggestion>) {
  // A variant descriptor for the reword alternative of GateSuggestionDto; question is its only
  // required key.
  static const auto d = RecordDescriptor<RewordSuggestion>::variant("GateSuggestionDto", "Reword")
                            .required("question", &RewordSuggestion::question);
  return d;
}

const RecordDescriptor<RecastSuggestion>& json_record(std::type_identity<RecastSuggestion>) {
  // The recast alternative requires mode, while choices is defaulted.
  static const auto d = RecordDescriptor<RecastSuggestion>::variant("GateSuggestionDto", "Recast")
                            .required("mode", &RecastSuggestion::mode)
                            .defaulted("choices", &RecastSuggestion::choices);
  return d;
}

const json::TaggedDescriptor<GateSuggestionDto>& json_tagged(std::type_identity<GateSuggestionDto>) {
  // The "kind" key selects the alternative: "reword" gives RewordSuggestion and "recast" gives
  // RecastSuggestion. The other(...) entry maps anything else to UnknownSuggestion.
  static const auto d = json::TaggedDescriptor<GateSuggestionDto>::internal("GateSuggestionDto", "kind")
                            .alternative<RewordSuggestion>("reword")
                            .alternative<RecastSuggestion>("recast")
                            .other<UnknownSuggestion>("unknown");
  return d;
}

const RecordDescriptor<GateFindingDto>& json_record(std::type_identity<GateFindingDto>) {
  // Only rule_id is required. severity may be absent, and suggestions is defaulted.
  static const auto d = RecordDescriptor<GateFindingDto>("GateFindingDto")
                            .required("rule_id", &GateFindingDto::rule_id)
                            .optional("severity", &GateFindingDto::severity)
                            .defaulted("suggestions", &GateFindingDto::suggestions);
  return d;
}

const RecordDescriptor<QuorumStartDto>& json_record(std::type_identity<QuorumStartDto>) {
  // findings is defaulted here, so a start reply without findings still decodes.
  static const auto d = RecordDescriptor<QuorumStartDto>("QuorumStartDto")
                            .required("id", &QuorumStartDto::id)
                            .required("state", &QuorumStartDto::state)
                            .optional("decision_id", &QuorumStartDto::decision_id)
                            .defaulted("findings", &QuorumStartDto::findings);
  return d;
}

const RecordDescriptor<GateRejectionDto>& json_record(std::type_identity<GateRejectionDto>) {
  // findings is required here, unlike in QuorumStartDto.
  static const auto d = RecordDescriptor<GateRejectionDto>("GateRejectionDto")
                            .required("decision_id", &GateRejectionDto::decision_id)
                            .required("findings", &GateRejectionDto::findings);
  return d;
}

// Decodes one full quorum.
Result<QuorumDetailDto> deserialize_quorum_detail(const json::Value& value) {
  return json::decode_value<QuorumDetailDto>(value);
}

// Decodes one short quorum record.
Result<QuorumSummaryDto> deserialize_quorum_summary(const json::Value& value) {
  return json::decode_value<QuorumSummaryDto>(value);
}

// Decodes a JSON array of summaries as a whole list.
Result<std::vector<QuorumSummaryDto>> deserialize_quorum_summaries(const json::Value& value) {
  return json::decode_value<std::vector<QuorumSummaryDto>>(value);
}

}  // namespace orvel

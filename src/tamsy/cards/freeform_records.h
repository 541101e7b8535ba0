#pragma once

// The freeform section of a verdict card: the answer shape the panel judged,
// its round-one answers grouped into candidates, and the ballot's result for
// that shape. Read from Tamsy's replies only, never sent. The camelCase keys
// are Tamsy's own spelling; no other spelling is recognised.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/json/record.h"

namespace orvel {

/// Round-one answers grouped as one; results name it by `id`.
struct FreeformCandidateDto {
  std::string id;
  std::string label;
  /// How many answers were grouped here.
  std::int64_t answers = 0;
  std::vector<std::string> wordings;
  bool operator==(const FreeformCandidateDto&) const = default;
};

/// Grouped answers merged so that they fit one ballot.
struct FreeformCapMergeDto {
  std::int64_t pooled = 0;
  std::int64_t kept = 0;
  bool operator==(const FreeformCapMergeDto&) const = default;
};

/// One written answer with each grader's score.
struct FreeformTextAnswerDto {
  std::string candidate_id;
  std::optional<std::string> answer;
  std::optional<double> mean;
  /// One per grader; none where that grader wrote this answer, since nobody
  /// grades their own.
  std::vector<std::optional<double>> scores;
  bool operator==(const FreeformTextAnswerDto&) const = default;
};

/// The result of the shape "text".
struct FreeformTextDto {
  std::vector<std::string> graders;
  std::optional<std::string> winner_id;
  std::vector<FreeformTextAnswerDto> answers;
  bool operator==(const FreeformTextDto&) const = default;
};

struct FreeformRankRowDto {
  std::string candidate_id;
  /// Rows with the same median share a rank.
  std::int64_t rank = 0;
  double median = 0;
  std::vector<double> scores;
  bool operator==(const FreeformRankRowDto&) const = default;
};

/// The result of the shape "ranking".
struct FreeformRankingDto {
  std::vector<FreeformRankRowDto> rows;
  bool operator==(const FreeformRankingDto&) const = default;
};

/// One judge's note on a set item.
struct FreeformSetArgumentDto {
  std::string judge;
  std::string note;
  bool operator==(const FreeformSetArgumentDto&) const = default;
};

struct FreeformSetItemDto {
  std::string candidate_id;
  /// The middle of the judges' numbers; it sets the order.
  double score = 0;
  std::vector<double> scores;
  bool in_answer = false;
  std::optional<FreeformSetArgumentDto> argument;
  bool operator==(const FreeformSetItemDto&) const = default;
};

/// The result of the shape "set".
struct FreeformSetDto {
  std::vector<FreeformSetItemDto> items;
  bool operator==(const FreeformSetDto&) const = default;
};

/// A card's `freeform` section. `shape` and the three results are read
/// independently: which one is shown is the renderer's choice.
struct FreeformCardDto {
  std::string shape;
  std::vector<FreeformCandidateDto> candidates;
  bool unanimous = false;
  std::optional<FreeformCapMergeDto> cap_merge;
  /// The reply cannot show how the answers were grouped for this run.
  bool unavailable = false;
  std::optional<FreeformSetDto> set;
  std::optional<FreeformRankingDto> ranking;
  std::optional<FreeformTextDto> text;
  bool operator==(const FreeformCardDto&) const = default;
};

const json::RecordDescriptor<FreeformCandidateDto>& json_record(std::type_identity<FreeformCandidateDto>);
const json::RecordDescriptor<FreeformCapMergeDto>& json_record(std::type_identity<FreeformCapMergeDto>);
const json::RecordDescriptor<FreeformTextAnswerDto>& json_record(std::type_identity<FreeformTextAnswerDto>);
const json::RecordDescriptor<FreeformTextDto>& json_record(std::type_identity<FreeformTextDto>);
const json::RecordDescriptor<FreeformRankRowDto>& json_record(std::type_identity<FreeformRankRowDto>);
const json::RecordDescriptor<FreeformRankingDto>& json_record(std::type_identity<FreeformRankingDto>);
const json::RecordDescriptor<FreeformSetArgumentDto>& json_record(std::type_identity<FreeformSetArgumentDto>);
const json::RecordDescriptor<FreeformSetItemDto>& json_record(std::type_identity<FreeformSetItemDto>);
const json::RecordDescriptor<FreeformSetDto>& json_record(std::type_identity<FreeformSetDto>);
const json::RecordDescriptor<FreeformCardDto>& json_record(std::type_identity<FreeformCardDto>);

}  // namespace orvel

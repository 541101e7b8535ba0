/*
 * Builds the JSON key tables for the freeform part of a verdict card, with one descriptor per
 * record type. Each descriptor is reached through a json_record overload chosen by the
 * std::type_identity tag of its type. Each descriptor lists the wire key, the member it fills, and
 * whether that key is required, optional or defaulted. The nested records (candidates, answers,
 * rows, items, argument, capMerge, set, ranking and text) each have their own descriptor in this
 * file, so the card's table reaches all of them.
 */
#include "src/tamsy/cards/freeform_records.h"

#include "lib/base/json/json.h"

namespace orvel {

using json::RecordDescriptor;

// Only id, label and answers are required. wordings is defaulted, and an empty wordings list makes
// render_candidates skip its "also written as" line.
const RecordDescriptor<FreeformCandidateDto>& json_record(std::type_identity<FreeformCandidateDto>) {
  // The descriptor is a function-local static, so it is built once on the first call and then
  // shared by every later call. Every overload below follows the same pattern.
  static const auto d = RecordDescriptor<FreeformCandidateDto>("FreeformCandidateDto")
                            .required("id", &FreeformCandidateDto::id)
                            .required("label", &FreeformCandidateDto::label)
                            .required("answers", &FreeformCandidateDto::answers)
                            .defaulted("wordings", &FreeformCandidateDto::wordings);
  return d;
}

// Both counts are required. The record itself is optional in the card, and its presence alone
// makes render_freeform write the merge sentence from pooled and kept.
const RecordDescriptor<FreeformCapMergeDto>& json_record(std::type_identity<FreeformCapMergeDto>) {
  static const auto d = RecordDescriptor<FreeformCapMergeDto>("FreeformCapMergeDto")
                            .required("pooled", &FreeformCapMergeDto::pooled)
                            .required("kept", &FreeformCapMergeDto::kept);
  return d;
}

// candidateId is the only required key. A missing mean shows as kEmDash in the text table. scores
// holds optional doubles, so an entry may be null for a grader.
const RecordDescriptor<FreeformTextAnswerDto>& json_record(std::type_identity<FreeformTextAnswerDto>) {
  static const auto d = RecordDescriptor<FreeformTextAnswerDto>("FreeformTextAnswerDto")
                            .required("candidateId", &FreeformTextAnswerDto::candidate_id)
                            .optional("answer", &FreeformTextAnswerDto::answer)
                            .optional("mean", &FreeformTextAnswerDto::mean)
                            .defaulted("scores", &FreeformTextAnswerDto::scores);
  return d;
}

// winnerId is optional. render_freeform_text writes the winner block only when winnerId is set and
// equals some answer's candidateId.
const RecordDescriptor<FreeformTextDto>& json_record(std::type_identity<FreeformTextDto>) {
  static const auto d = RecordDescriptor<FreeformTextDto>("FreeformTextDto")
                            .defaulted("graders", &FreeformTextDto::graders)
                            .optional("winnerId", &FreeformTextDto::winner_id)
                            .defaulted("answers", &FreeformTextDto::answers);
  return d;
}

// rank is required and used exactly as sent. render_freeform_ranking never derives it from median;
// it only marks a rank as tied when more than one row carries it.
const RecordDescriptor<FreeformRankRowDto>& json_record(std::type_identity<FreeformRankRowDto>) {
  static const auto d = RecordDescriptor<FreeformRankRowDto>("FreeformRankRowDto")
                            .required("candidateId", &FreeformRankRowDto::candidate_id)
                            .required("rank", &FreeformRankRowDto::rank)
                            .required("median", &FreeformRankRowDto::median)
                            .defaulted("scores", &FreeformRankRowDto::scores);
  return d;
}

// A ranking whose rows key is defaulted to empty still gets its heading, an empty table and the
// closing note.
const RecordDescriptor<FreeformRankingDto>& json_record(std::type_identity<FreeformRankingDto>) {
  static const auto d =
      RecordDescriptor<FreeformRankingDto>("FreeformRankingDto").defaulted("rows", &FreeformRankingDto::rows);
  return d;
}

// Both keys are required whenever a set item carries an argument object.
const RecordDescriptor<FreeformSetArgumentDto>& json_record(std::type_identity<FreeformSetArgumentDto>) {
  static const auto d = RecordDescriptor<FreeformSetArgumentDto>("FreeformSetArgumentDto")
                            .required("judge", &FreeformSetArgumentDto::judge)
                            .required("note", &FreeformSetArgumentDto::note);
  return d;
}

// inAnswer is defaulted. render_freeform_set puts its stop marker before the first item whose
// inAnswer is false, and it keeps the items in the order sent.
const RecordDescriptor<FreeformSetItemDto>& json_record(std::type_identity<FreeformSetItemDto>) {
  static const auto d = RecordDescriptor<FreeformSetItemDto>("FreeformSetItemDto")
                            .required("candidateId", &FreeformSetItemDto::candidate_id)
                            .required("score", &FreeformSetItemDto::score)
                            .defaulted("scores", &FreeformSetItemDto::scores)
                            .defaulted("inAnswer", &FreeformSetItemDto::in_answer)
                            .optional("argument", &FreeformSetItemDto::argument);
  return d;
}

const RecordDescriptor<FreeformSetDto>& json_record(std::type_identity<FreeformSetDto>) {
  static const auto d =
      RecordDescriptor<FreeformSetDto>("FreeformSetDto").defaulted("items", &FreeformSetDto::items);
  return d;
}

// Only shape is required. set, ranking and text are decoded whatever shape says. render_result
// later picks the one that shape names and reports it missing when it is absent.
const RecordDescriptor<FreeformCardDto>& json_record(std::type_identity<FreeformCardDto>) {
  static const auto d = RecordDescriptor<FreeformCardDto>("FreeformCardDto")
                            .required("shape", &FreeformCardDto::shape)
                            .defaulted("candidates", &FreeformCardDto::candidates)
                            .defaulted("unanimous", &FreeformCardDto::unanimous)
                            .optional("capMerge", &FreeformCardDto::cap_merge)
                            .defaulted("unavailable", &FreeformCardDto::unavailable)
                            .optional("set", &FreeformCardDto::set)
                            .optional("ranking", &FreeformCardDto::ranking)
                            .optional("text", &FreeformCardDto::text);
  return d;
}

}  // namespace orvel

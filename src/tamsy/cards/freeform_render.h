#pragma once

// The freeform section of a verdict card in plain text: the shape the panel
// judged, the grouped answers with their other wordings, the result in the
// form its shape calls for, and two closing facts about the run. Written
// after the card's other lines by `render_verdict_card`.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/program/output.h"
#include "src/tamsy/cards/freeform_records.h"

namespace orvel {

/// A grouped answer's label by its id, built from a card's candidates (a
/// later candidate with the same id wins).
class FreeformLabels {
 public:
  explicit FreeformLabels(const std::vector<FreeformCandidateDto>& candidates);
  /// The label of `candidate_id`, or the id itself when no candidate has it.
  std::string_view label(std::string_view candidate_id) const;

 private:
  std::map<std::string, std::string, std::less<>> labels_;
};

Status render_freeform(Output& out, const FreeformCardDto& card);

/// "a set of answers", "a written answer", ... for the shapes Tamsy words;
/// any other shape is shown as itself.
std::string_view freeform_shape_phrase(std::string_view shape);

Status render_freeform_ranking(Output& out, const std::vector<FreeformRankRowDto>& rows,
                               const FreeformLabels& labels);
Status render_freeform_text(Output& out, const FreeformTextDto& text, const FreeformLabels& labels);
/// The card names a shape whose result it does not carry.
Status render_freeform_missing(Output& out, std::string_view shape);

/// A score as people read it: a whole number without decimals (a negative
/// zero keeps its sign), anything else rounded to two decimals on its exact
/// binary value with ties to even, without trailing zeros.
std::string format_score(double x);

}  // namespace orvel

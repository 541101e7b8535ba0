/*
 * Renders a card's freeform section as plain text on an Output. render_freeform writes the heading
 * and the shape phrase. It then writes either a notice (when the grouping is unavailable or there
 * are no candidates) or the grouped answers followed by the result that card.shape selects. It
 * ends with the unanimous and cap-merge sentences. The result renderers look up answer labels
 * through a FreeformLabels built from the same candidates, and every number is formatted by
 * format_score.
 */
#include "src/tamsy/cards/freeform_render.h"

#include <cmath>
#include <string>

#include "lib/base/rounding.h"
#include "lib/base/utf8.h"
#include "src/program/table.h"
#include "src/tamsy/cards/text_output.h"

namespace orvel {

namespace {

// Answers in the result tables are cut here; the grouped answers above
// show every label whole.
constexpr std::size_t kAnswerWidth = 40;
// Used as the separator in set lines, and in the text table as the placeholder both for a missing
// mean and for a grader's own answer.
constexpr std::string_view kEmDash = "\xE2\x80\x94";

// Only appends the colon and newline; each caller writes its own leading blank line.
std::string heading(std::string_view text) { return std::string(text) + ":\n"; }

// Falls back to the raw id through FreeformLabels::label, so a row whose candidate is unknown
// still gets a cell.
std::string answer_cell(const FreeformLabels& labels, std::string_view candidate_id) {
  return truncate_chars(collapse_white_space(labels.label(candidate_id)), kAnswerWidth);
}

std::string joined_scores(const std::vector<double>& scores) {
  std::string out;
  // Joins the scores with single spaces in the order given, for example {1, 2.5} gives "1 2.5". An
  // empty vector gives an empty string.
  for (double s : scores) out += (out.empty() ? "" : " ") + format_score(s);
  return out;
}

std::string answer_count(std::int64_t answers) {
  // Only exactly 1 takes the singular; 0 gives "0 answers".
  if (answers == 1) return "1 answer";
  return std::to_string(answers) + " answers";
}

// Writes one line per candidate with its count. The candidate's other wordings follow on an
// indented line, joined with commas.
Status render_candidates(Output& out, const std::vector<FreeformCandidateDto>& candidates) {
  ORVEL_TRY(out.write("\n" + heading("grouped answers")));
  for (const FreeformCandidateDto& c : candidates) {
    ORVEL_TRY(out.write_line("  " + collapse_white_space(c.label) + " (" + answer_count(c.answers) + ")"));
    if (c.wordings.empty()) continue;
    std::string also;
    for (const std::string& w : c.wordings) also += (also.empty() ? "" : ", ") + collapse_white_space(w);
    ORVEL_TRY(out.write_line("    also written as " + also));
  }
  return {};
}

Status render_freeform_set(Output& out, const FreeformSetDto& set, const FreeformLabels& labels) {
  // An empty set writes nothing at all: no heading and no closing note.
  if (set.items.empty()) return {};
  ORVEL_TRY(out.write("\n" + heading("the panel's answer, strongest first")));
  // marked limits the stop line to one. If every item is in the answer, no marker is written; if
  // the first item is out, the marker comes before any item.
  bool marked = false;
  for (const FreeformSetItemDto& item : set.items) {
    if (!item.in_answer && !marked) {
      ORVEL_TRY(out.write("  --- the answer stops here ---\n"));
      marked = true;
    }
    ORVEL_TRY(out.write_line("  " + collapse_white_space(labels.label(item.candidate_id)) + " " +
                             std::string(kEmDash) + " " + format_score(item.score) + "  (" +
                             joined_scores(item.scores) + ")"));
    // The judge's note gets its own indented line, and only for items that carry an argument.
    if (item.argument)
      ORVEL_TRY(out.write_line("    " + collapse_white_space(item.argument->judge) + ": " +
                               collapse_white_space(item.argument->note)));
  }
  return out.write(
      "  every judge put a number on each answer: how likely it is to belong in the list. the middle "
      "number sets the order.\n");
}

Status render_result(Output& out, const FreeformCardDto& card, const FreeformLabels& labels) {
  // shape is compared exactly. A shape with no renderer here, such as "numeric", writes nothing,
  // while a known shape without its result goes to render_freeform_missing.
  if (card.shape == "set") {
    if (!card.set) return render_freeform_missing(out, card.shape);
    return render_freeform_set(out, *card.set, labels);
  }
  if (card.shape == "text") {
    if (!card.text) return render_freeform_missing(out, card.shape);
    return render_freeform_text(out, *card.text, labels);
  }
  if (card.shape == "ranking") {
    if (!card.ranking) return render_freeform_missing(out, card.shape);
    return render_freeform_ranking(out, card.ranking->rows, labels);
  }
  return {};
}

}  // namespace

// The labels are copied into the map, so this object does not depend on the candidates vector
// after construction.
FreeformLabels::FreeformLabels(const std::vector<FreeformCandidateDto>& candidates) {
  for (const FreeformCandidateDto& c : candidates) labels_.insert_or_assign(c.id, c.label);
}

// The returned view points either into this object's map or into the caller's candidate_id, so it
// must not outlive either of them.
std::string_view FreeformLabels::label(std::string_view candidate_id) const {
  auto it = labels_.find(candidate_id);
  return it == labels_.end() ? candidate_id : std::string_view(it->second);
}

Status render_freeform(Output& out, const FreeformCardDto& card) {
  ORVEL_TRY(out.write("\n" + heading("how the panel judged this")));
  ORVEL_TRY(out.write_line("freeform \xC2\xB7 judged as " + std::string(freeform_shape_phrase(card.shape))));
  // unavailable is checked first, so it wins even when candidates are present. A card without
  // candidates never reaches render_result, not even the missing-result notice.
  if (card.unavailable) {
    ORVEL_TRY(out.write("\nwe can't show how the answers were grouped for this run.\n"));
  } else if (card.candidates.empty()) {
    ORVEL_TRY(out.write("\nthis run produced no grouped answers.\n"));
  } else {
    ORVEL_TRY(render_candidates(out, card.candidates));
    // The temporary FreeformLabels lives until the end of this full expression, which covers the
    // whole render_result call.
    ORVEL_TRY(render_result(out, card, FreeformLabels(card.candidates)));
  }
  // A blank line is written before the closing facts only when at least one of them follows.
  if (card.unanimous || card.cap_merge) ORVEL_TRY(out.write("\n"));
  if (card.unanimous) ORVEL_TRY(out.write("every judge gave this answer in round one, and round two confirmed it.\n"));
  if (card.cap_merge)
    ORVEL_TRY(out.write_line(std::to_string(card.cap_merge->pooled) + " grouped answers were merged into " +
                             std::to_string(card.cap_merge->kept) + " so they fit one ballot. nothing was dropped."));
  return {};
}

// An unknown shape comes back as the same view, so the caller's string must stay alive while the
// result is used.
std::string_view freeform_shape_phrase(std::string_view shape) {
  if (shape == "set") return "a set of answers";
  if (shape == "text") return "a written answer";
  if (shape == "numeric") return "a numeric estimate";
  if (shape == "ranking") return "a ranking";
  if (shape == "selection") return "a selection";
  if (shape == "probability") return "a probability";
  return shape;
}

Status render_freeform_ranking(Output& out, const std::vector<FreeformRankRowDto>& rows,
                               const FreeformLabels& labels) {
  ORVEL_TRY(out.write("\n" + heading("scored and ordered")));
  // The first pass counts rows per rank so that the second pass can mark ties. For example, ranks
  // {1,2,2,4} give "1", "2 (tied)", "2 (tied)" and "4".
  std::map<std::int64_t, std::size_t> rank_count;
  for (const FreeformRankRowDto& row : rows) ++rank_count[row.rank];
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const FreeformRankRowDto& row : rows) {
    std::string place = std::to_string(row.rank);
    if (rank_count[row.rank] > 1) place += " (tied)";
    cells.push_back({std::move(place), answer_cell(labels, row.candidate_id), format_score(row.median),
                     joined_scores(row.scores)});
  }
  // joined_scores keeps row.scores in the order received; nothing in this function reorders them.
  ORVEL_TRY(render_table(out, {"PLACE", "ANSWER", "MIDDLE SCORE", "SCORES, LOW TO HIGH"}, cells));
  return out.write(
      "every judge scored every answer. the middle score sets the order, and answers with the same "
      "middle score share a place.\n");
}

Status render_freeform_text(Output& out, const FreeformTextDto& text, const FreeformLabels& labels) {
  // The first answer whose candidate_id equals winner_id ends the search. Its block is written
  // only if it has answer text, and a winner_id that matches no answer writes nothing.
  if (text.winner_id) {
    for (const FreeformTextAnswerDto& a : text.answers) {
      if (a.candidate_id != *text.winner_id) continue;
      if (a.answer) ORVEL_TRY(write_text_block(out, "the panel's answer", *a.answer));
      break;
    }
  }
  ORVEL_TRY(out.write("\n" + heading("every answer, by average score")));
  std::vector<std::string> headers = {"ANSWER", "AVERAGE"};
  // Each row needs 2 + graders.size() cells. The loop below fills exactly that many, whatever the
  // length of scores.
  headers.insert(headers.end(), text.graders.begin(), text.graders.end());
  std::vector<std::vector<std::string>> cells;
  cells.reserve(text.answers.size());
  for (const FreeformTextAnswerDto& a : text.answers) {
    std::vector<std::string> row = {answer_cell(labels, a.candidate_id),
                                    a.mean ? format_score(*a.mean) : std::string(kEmDash)};
    // Scores past graders.size() are ignored. For example, 3 graders with scores [2, null] give
    // the cells "2", kEmDash and "-".
    for (std::size_t j = 0; j < text.graders.size(); ++j) {
      // A null score is the grader's own answer; a missing one was never sent.
      if (j >= a.scores.size())
        row.emplace_back("-");
      else
        row.push_back(a.scores[j] ? format_score(*a.scores[j]) : std::string(kEmDash));
    }
    cells.push_back(std::move(row));
  }
  ORVEL_TRY(render_table(out, headers, cells));
  return out.write_line("graders are anonymous, and a " + std::string(kEmDash) +
                        " is where a grader wrote the answer: nobody grades their own.");
}

// A blank line and a single sentence; the shape is worded through freeform_shape_phrase.
Status render_freeform_missing(Output& out, std::string_view shape) {
  ORVEL_TRY(out.write("\n"));
  return out.write_line("this card carries no result for " + std::string(freeform_shape_phrase(shape)) + ".");
}

std::string format_score(double x) {
  // A zero fractional part selects the whole-number path, so 3.0 goes to round_to_decimals(x, 0).
  if (x - std::trunc(x) == 0) return round_to_decimals(x, 0);
  // Other values are rounded to two places and their trailing zeros are stripped. For example,
  // 2.50 becomes "2.5", and 1.999 rounds to "2.00", which strips down to "2".
  std::string text = round_to_decimals(x, 2);
  // Text without a point is returned untouched, so the zero-stripping can never eat digits of a
  // whole number such as "100".
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace orvel

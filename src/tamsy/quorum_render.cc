/*
 * Turns quorum replies into terminal text. The created and updated commands share render_summary.
 * The list prints a table of shortened columns and a page footer. The detail writes labelled rows,
 * the prompt and context, the phase line and, when there is one, the verdict card with its
 * citations. The report prints the stored text, then the aggregate JSON as received. mode_label
 * and phase_text turn wire words into display wording for the other renderers.
 */
#include "src/tamsy/quorum_render.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "lib/base/line_text.h"
#include "lib/base/overloaded.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/program/table.h"
#include "src/tamsy/cards/text_output.h"
#include "src/tamsy/verdict_render.h"

namespace orvel {

namespace {

// The prompt column is cut to this many characters after its white space is collapsed, so long
// prompts do not widen the table.
constexpr std::size_t kPromptWidth = 56;
// The date part of the creation time.
constexpr std::size_t kCreatedWidth = 10;
// Used only to count pages in the footer: a total of 25 gives (25 + 9) / 10 = 3 pages.
constexpr std::int64_t kPageSize = 10;

// Blank or all-white-space text becomes "-", so no table cell or row value is empty. Non-blank
// text keeps its surrounding spaces, since the original view is returned, not the trimmed one.
std::string or_dash(std::string_view text) {
  return trim_white_space(text).empty() ? "-" : std::string(text);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The do/while makes zero print "0". Digits are added at the front one at a time, so 205 builds
// "5", "05", "205".
std::string decimal(unsigned __int128 n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return digits;
}

// In 128 bits: a page or a total near the 64-bit limits still prints the
// right digits, where p + 1 or the rounding up would overflow.
std::string list_footer(std::int64_t page, std::int64_t total) {
  using Wide = unsigned __int128;
  // A negative total counts as no items, but the printed total still uses the raw value.
  const Wide t = total < 0 ? 0 : static_cast<Wide>(total);
  // Ceiling division with a floor of one, so an empty list reads "page 1/1" rather than "page
  // 1/0".
  const Wide pages = std::max<Wide>(1, (t + kPageSize - 1) / kPageSize);
  // The incoming page is zero-based and is shown one-based. A negative page is shown as page 1.
  const Wide p = (page < 0 ? 0 : static_cast<Wide>(page)) + 1;
  std::string line = "page " + decimal(p) + "/" + decimal(pages) + " \xC2\xB7 " + std::to_string(total) + " total";
  // Page 0 of 25 total prints "page 1/3 · 25 total · next: --page 2". The last page gets no hint.
  if (p < pages) line += " \xC2\xB7 next: --page " + decimal(p + 1);
  return line + "\n";
}

// Every value of the reply cut as a line's are; a part the reply lacks is
// left out, and so is a command that could only be shown cut.
Status render_summary(Output& out, std::string_view verb, const QuorumSummaryDto& quorum) {
  // The whole summary is built first and then written in one write_raw call.
  std::string text;
  append_line(text, std::string(verb) + " quorum " + cut_line(quorum.id) + " (" + cut_line(quorum.state) + ")");
  // An unknown mode is shown as it came, through mode_label.
  if (!quorum.mode.empty()) append_line(text, "mode: " + cut_line(mode_label(quorum.mode)));
  // The prompt block is shown trimmed, and only when something remains after trimming.
  if (std::string_view prompt = trim_white_space(quorum.prompt); !prompt.empty())
    append_labelled_block(text, "prompt: ", cut_value(prompt));
  if (shown_whole(quorum.id))
    append_line(text, "next: orvel tamsy quorum start " + shell_arguments({quorum.id}));
  return out.write_raw(text);
}

}  // namespace

// The returned view may point into the argument when the mode is not one of the three known words,
// so the caller must keep `mode` alive while using it.
std::string_view mode_label(std::string_view mode) {
  if (mode == "binary") return "probability";
  if (mode == "choice") return "selection";
  if (mode == "numeric") return "numeric prediction";
  return mode;
}

std::string phase_text(std::string_view state) {
  struct Phase {
    std::string_view state;
    std::string_view line;
  };
  // Looked up by exact match in a linear scan. Each line starts with the display phase and then an
  // explanation.
  static constexpr Phase kPhases[] = {
      {"draft", "draft \xE2\x80\x94 no run has been enqueued yet, so there is no verdict."},
      {"queued", "running (queued) \xE2\x80\x94 waiting for the engine to pick the run up."},
      {"validating", "running (validating) \xE2\x80\x94 the frozen input is being checked."},
      {"round_1_running", "running (round 1) \xE2\x80\x94 the panel is casting its first votes."},
      {"disagreement_building", "running (disagreement) \xE2\x80\x94 assembling where the panel disagreed."},
      {"round_2_running", "running (round 2) \xE2\x80\x94 the panel is revisiting the disagreements."},
      {"aggregating", "running (aggregating) \xE2\x80\x94 pooling the panel into a verdict."},
      {"complete", "complete \xE2\x80\x94 the run produced the verdict below."},
      {"failed", "failed \xE2\x80\x94 the run ended without producing a verdict."},
      {"cancelled", "cancelled \xE2\x80\x94 the run was stopped before producing a verdict."},
  };
  for (const Phase& p : kPhases) {
    if (p.state == state) return std::string(p.line);
  }
  // An unrecognised state is named in quotes instead of being treated as an error.
  return "state \"" + std::string(state) + "\" is not one this orvel build recognizes.";
}

Status render_created_quorum(Output& out, const QuorumSummaryDto& quorum) {
  return render_summary(out, "created", quorum);
}

Status render_updated_quorum(Output& out, const QuorumSummaryDto& quorum) {
  return render_summary(out, "updated", quorum);
}

Status render_quorum_list(Output& out, const QuorumsListDto& list) {
  // A total of 0 means the account has no quorums at all. Otherwise the requested page is past the
  // end. The footer is printed in both cases.
  if (list.quorums.empty()) {
    ORVEL_TRY(out.write(list.total == 0 ? "you have no quorums yet.\n" : "no quorums on this page.\n"));
  } else {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(list.quorums.size());
    for (const QuorumSummaryDto& q : list.quorums) {
      // The id is never cut. The creation time keeps only its first kCreatedWidth characters.
      rows.push_back({q.id, or_dash(mode_label(q.mode)), or_dash(q.state),
                      truncate_chars(collapse_white_space(q.prompt), kPromptWidth),
                      q.created_at.substr(0, char_prefix_len(q.created_at, kCreatedWidth))});
    }
    ORVEL_TRY(render_table(out, {"ID", "MODE", "STATE", "PROMPT", "CREATED"}, rows));
  }
  return out.write(list_footer(list.page, list.total));
}

Status render_quorum_detail(Output& out, const QuorumDetailDto& quorum, const SourceNames& names) {
  // These three rows are always present. Each later row is appended only when its field is set or
  // non-empty.
  LabelledRows rows = {{"id", quorum.id}, {"mode", or_dash(mode_label(quorum.mode))}, {"state", or_dash(quorum.state)}};
  if (quorum.tier_label && !trim_white_space(*quorum.tier_label).empty())
    rows.emplace_back("tier", std::string(trim_white_space(*quorum.tier_label)));
  if (quorum.evidence_policy) rows.emplace_back("evidence policy", *quorum.evidence_policy);
  // Points at the message inside `names`, so it is valid for the rest of this call. It is printed
  // only after all rows.
  const std::string* unavailable = nullptr;
  // None adds no sources row. Resolved shows a label for each ref. Unavailable shows the raw ids
  // and then a note.
  std::visit(Overloaded{
                 [](const SourceNames::None&) {},
                 [&](const SourceNames::Resolved& r) {
                   std::vector<std::string> labels;
                   for (const SourceRef& ref : r.refs) labels.push_back(source_label(ref));
                   rows.emplace_back("sources", joined(labels));
                 },
                 [&](const SourceNames::Unavailable& u) {
                   rows.emplace_back("sources", joined(u.ids));
                   unavailable = &u.message;
                 },
             },
             names.outcome);
  if (quorum.panel_size) rows.emplace_back("panel size", std::to_string(*quorum.panel_size));
  if (!quorum.choices.empty()) rows.emplace_back("choices", joined(quorum.choices));
  if (quorum.unit) rows.emplace_back("unit", *quorum.unit);
  if (quorum.deadline) rows.emplace_back("deadline", *quorum.deadline);
  if (!quorum.reviewer_aliases.empty()) rows.emplace_back("reviewer aliases", joined(quorum.reviewer_aliases));
  ORVEL_TRY(write_labelled_rows(out, rows));
  if (unavailable != nullptr) ORVEL_TRY(out.write_line("source names are unavailable: " + *unavailable));
  ORVEL_TRY(write_text_block(out, "prompt", quorum.prompt));
  // An absent context is passed as an empty string, just like an empty one.
  ORVEL_TRY(write_text_block(out, "context", quorum.context.value_or("")));
  ORVEL_TRY(out.write("\n"));
  ORVEL_TRY(out.write_line(phase_text(quorum.state)));
  // A complete run without a verdict gets an explicit note. Any other state ends after the phase
  // line.
  if (!quorum.verdict) {
    if (quorum.state == "complete") return out.write("no verdict was returned with this completed run.\n");
    return {};
  }
  ORVEL_TRY(out.write("\nverdict:\n"));
  ORVEL_TRY(render_verdict_card(out, *quorum.verdict));
  // Citations are labelled with the same source names as the rows.
  return render_citations(out, quorum.verdict->citations, names);
}

Status render_quorum_report(Output& out, const QuorumReportDto& report, std::string_view aggregate_text) {
  ORVEL_TRY(write_labelled_rows(out, {{"quorum", report.quorum_id}, {"captured", report.captured_at}}));
  // An absent report is handled the same way as a blank one.
  const std::string_view text = report.report ? trim_white_space(*report.report) : std::string_view();
  if (!text.empty()) {
    ORVEL_TRY(write_text_block(out, "report", text));
  } else {
    ORVEL_TRY(out.write("\nthis capture holds no rendered report; only the aggregate below.\n"));
  }
  // With no aggregate the output ends with a note. Otherwise the caller's aggregate_text is
  // printed as received, not re-encoded from report.aggregate.
  if (report.aggregate.is_null()) return out.write("\nthis capture holds no aggregate.\n");
  ORVEL_TRY(out.write("\naggregate:\n"));
  return print_json_as_received(out, aggregate_text);
}

}  // namespace orvel

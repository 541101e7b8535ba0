/*
 * Turns verdict records into terminal text. render_feed builds one seven-column table row per card
 * and ends with a footer that either ends the feed or gives the options for the next page.
 * render_verdict_card writes labelled rows, then the text blocks, then any freeform section.
 * render_citations lists the passages and looks up each source's name in a SourceNames that the
 * caller resolves beforehand from the ids cited_source_ids returns. The helpers in the anonymous
 * namespace give the table and the card the same category, tally and confidence text.
 */
#include "src/tamsy/verdict_render.h"

#include <algorithm>
#include <variant>

#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/program/table.h"
#include "src/tamsy/cards/freeform_render.h"
#include "src/tamsy/cards/text_output.h"

namespace orvel {

namespace {

// The width of the HEADLINE column: the headline has its white space collapsed and is then cut to
// this many characters by truncate_chars.
constexpr std::size_t kHeadlineWidth = 56;
// The date part of an RFC 3339 time.
constexpr std::size_t kPublishedWidth = 10;
// The separator used in the feed footer and in the card's community vote row, written as UTF-8
// bytes.
constexpr std::string_view kDot = " \xC2\xB7 ";

// A blank or white-space-only category shows as "-", so the column is never empty. Any other
// category is returned as given, untrimmed.
std::string category_text(const std::string& category) {
  return trim_white_space(category).empty() ? "-" : category;
}

// For example, 7 votes for and 2 against give "+7/-2".
std::string tally_text(const VoteTallyDto& tally) {
  return "+" + std::to_string(tally.for_count) + "/-" + std::to_string(tally.against_count);
}

std::string place_text(const VerdictCitationDto& c) {
  std::string place = c.logical_path ? collapse_white_space(*c.logical_path) : "no path recorded";
  if (c.location) {
    place += ":" + std::to_string(c.location->start_line);
    if (c.location->start_line != c.location->end_line) place += "-" + std::to_string(c.location->end_line);
  }
  return place;
}

// Falls back to the raw id when the names were not resolved, when the id is not among the resolved
// refs, or when its ref has no display name.
std::string source_text(const std::optional<std::string>& source_id, const SourceNames& names) {
  if (!source_id) return "no source recorded";
  const auto* resolved = std::get_if<SourceNames::Resolved>(&names.outcome);
  if (!resolved) return *source_id;
  auto it = std::find_if(resolved->refs.begin(), resolved->refs.end(),
                         [&](const SourceRef& r) { return r.id == *source_id; });
  if (it == resolved->refs.end() || !it->display_name) return *source_id;
  // A name that two cited sources share tells them apart only with an id.
  const auto sharing = std::count_if(resolved->refs.begin(), resolved->refs.end(),
                                     [&](const SourceRef& r) { return r.display_name == it->display_name; });
  // The count includes the ref itself, so any value above 1 means another cited source shares the
  // name.
  if (sharing > 1) return source_label(*it);
  return *it->display_name;
}

}  // namespace

// An empty page prints one line instead of a table. When a cursor was given, the line says this
// page is empty; without a cursor, it says nothing was ever published.
Status render_feed(Output& out, const FeedDto& feed, std::string_view sort,
                   const std::optional<std::string>& cursor) {
  if (feed.cards.empty()) {
    ORVEL_TRY(out.write(cursor ? "no cards on this page.\n" : "no published verdict cards yet.\n"));
  } else {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(feed.cards.size());
    for (const VerdictCardDto& card : feed.cards) {
      std::string published = "-";
      if (card.created_at)
        published = card.created_at->substr(0, char_prefix_len(*card.created_at, kPublishedWidth));
      rows.push_back({card.id, truncate_chars(collapse_white_space(card.headline), kHeadlineWidth),
                      category_text(card.category), format_labelled_number(card), tally_text(card.tally),
                      std::to_string(card.comment_count), std::move(published)});
    }
    ORVEL_TRY(render_table(out, {"ID", "HEADLINE", "CATEGORY", "CONFIDENCE", "VOTES", "COMMENTS", "PUBLISHED"},
                           rows));
  }
  // When has_more is false the feed ends here, whatever next_cursor holds.
  if (!feed.has_more) return out.write("end of feed.\n");
  // This error is returned after the table has already been written.
  if (!feed.next_cursor)
    return Error(
        "the feed says `has_more` but named no `next_cursor`, so there is no way to read the next page");
  // The footer repeats the sort that was in effect and quotes the cursor for a shell through
  // shell_option, so the printed command reads the following page in the same order.
  return out.write_line("more" + std::string(kDot) + "next: --sort " + std::string(sort) + " " +
                        shell_option("--cursor", *feed.next_cursor));
}

// Optional fields add a row only when they are set, and an empty id adds none. The vote row always
// appears and shows "none" when the viewer has not voted.
Status render_verdict_card(Output& out, const VerdictCardDto& card) {
  LabelledRows rows;
  if (!card.id.empty()) rows.emplace_back("id", card.id);
  rows.emplace_back("category", category_text(card.category));
  rows.emplace_back("confidence", format_labelled_number(card));
  rows.emplace_back("community vote",
                    tally_text(card.tally) + std::string(kDot) + "you: " + card.viewer_vote.value_or("none"));
  rows.emplace_back("comments", std::to_string(card.comment_count));
  if (card.range_label) rows.emplace_back("range", *card.range_label);
  if (card.too_close) rows.emplace_back("outcome", "too close to call");
  if (!card.choices.empty()) {
    std::string choices;
    // Joins the choices with ", ", with no separator before the first.
    for (const std::string& c : card.choices) choices += (choices.empty() ? "" : ", ") + c;
    rows.emplace_back("choices", std::move(choices));
  }
  if (card.unit) rows.emplace_back("unit", *card.unit);
  if (card.evidence_policy) rows.emplace_back("evidence policy", *card.evidence_policy);
  if (card.deadline) rows.emplace_back("deadline", *card.deadline);
  if (card.created_at) rows.emplace_back("published", *card.created_at);
  ORVEL_TRY(write_labelled_rows(out, rows));
  ORVEL_TRY(write_text_block(out, "prompt", card.prompt));
  // An absent context is passed as an empty text, so the handling of an empty context is left to
  // write_text_block.
  ORVEL_TRY(write_text_block(out, "context", card.context.value_or("")));
  // A headline is one line, shown under its title as the longer texts are.
  ORVEL_TRY(write_text_block(out, "headline", one_line(card.headline)));
  ORVEL_TRY(write_text_block(out, "summary", card.summary));
  // The freeform section comes last, after all four texts.
  if (card.freeform) return render_freeform(out, *card.freeform);
  return {};
}

Status render_citations(Output& out, const std::optional<std::vector<VerdictCitationDto>>& citations,
                        const SourceNames& names) {
  // A missing or empty list prints nothing, not even the heading.
  if (!citations || citations->empty()) return {};
  const std::size_t n = citations->size();
  // One citation gives the singular heading. For example, 3 citations give "3 passages the panel
  // read:".
  ORVEL_TRY(out.write(n == 1 ? "\n1 passage the panel read:\n"
                             : "\n" + std::to_string(n) + " passages the panel read:\n"));
  for (const VerdictCitationDto& c : *citations)
    ORVEL_TRY(out.write_line("  " + place_text(c) + " (" + collapse_white_space(source_text(c.source_id, names)) + ")"));
  return {};
}

std::vector<std::string> cited_source_ids(const std::optional<std::vector<VerdictCitationDto>>& citations) {
  std::vector<std::string> ids;
  if (!citations) return ids;
  for (const VerdictCitationDto& c : *citations)
    if (c.source_id && std::find(ids.begin(), ids.end(), *c.source_id) == ids.end()) ids.push_back(*c.source_id);
  return ids;
}

// With confidence 80 and label "high" the text is "80 (high)". Either part alone is shown bare,
// and with neither the text is "-".
std::string format_labelled_number(const VerdictCardDto& card) {
  if (card.confidence && card.confidence_label)
    return std::to_string(*card.confidence) + " (" + *card.confidence_label + ")";
  if (card.confidence) return std::to_string(*card.confidence);
  if (card.confidence_label) return *card.confidence_label;
  return "-";
}

}  // namespace orvel

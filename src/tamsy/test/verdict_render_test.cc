// Cards, feed pages and citations as the user reads them.

#include "src/tamsy/verdict_render.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "test/support/verdict_builders.h"

namespace orvel {
namespace {

using testing::CardJson;
using testing::CitationJson;

// Decodes a builder's JSON through json::decode_value, the same path a service reply takes. A
// failed decode is reported with its message as a non-fatal expectation.
VerdictCardDto card_of(const CardJson& json) {
  Result<VerdictCardDto> card = json::decode_value<VerdictCardDto>(json.value());
  EXPECT_TRUE(card) << card.error().message();
  return *card;
}

// Both present give "72 (likely)", either one alone gives just that part, and neither gives "-".
// An empty label still counts as present, so -5 with "" renders "-5 ()".
TEST(FormatLabelledNumber, NumberLabelEitherOrDash) {
  struct Case {
    std::optional<std::int64_t> confidence;
    std::optional<std::string> label;
    const char* text;
  } cases[] = {
      {72, "likely", "72 (likely)"}, {72, std::nullopt, "72"}, {std::nullopt, "likely", "likely"},
      {std::nullopt, std::nullopt, "-"}, {-5, "", "-5 ()"},
  };
  for (const Case& c : cases) {
    VerdictCardDto card;
    card.confidence = c.confidence;
    card.confidence_label = c.label;
    EXPECT_EQ(format_labelled_number(card), c.text);
  }
}

// `cursor` is the cursor the user passed to reach this page, and none means the first page.
// `error` is the expected message, or empty when render_feed should succeed.
struct FeedCase {
  const char* what;
  FeedDto page;
  std::optional<std::string> cursor;
  std::string text;
  std::string error;
};

TEST(RenderFeed, PagesTheirFootersAndTheirEmptyLines) {
  CardJson long_one;
  long_one.id = "v-9";
  // The newline and its indent collapse to one space, giving 30 + 1 + 29 = 60 characters. The
  // HEADLINE column is 59 wide, so the row shows 56 characters plus "..." (h56).
  long_one.headline = std::string(30, 'h') + "\n  " + std::string(29, 'x');  // 60 characters on one line
  long_one.category = "   ";
  long_one.confidence = 72;
  long_one.confidence_label = "likely";
  long_one.for_count = 3;
  long_one.against_count = 1;
  long_one.comment_count = 12;
  long_one.created_at = "2026-01-05T10:00:00Z";
  // Builder defaults fill the rest of this card (id v-1, category economy, no confidence). Its
  // four-character date is shown as is, while a full timestamp is cut to its first ten characters.
  CardJson short_date;
  short_date.created_at = "2026";
  const std::string h56 = std::string(30, 'h') + " " + std::string(25, 'x') + "...";
  // Each column is padded to its widest cell and columns are joined by two spaces. The last column
  // keeps its padding too, so "2026" gets six trailing spaces to match "2026-01-05".
  const std::string table =
      "ID   HEADLINE" + std::string(51, ' ') + "  CATEGORY  CONFIDENCE   VOTES  COMMENTS  PUBLISHED \n"
      "v-9  " + h56 + "  -         72 (likely)  +3/-1  12        2026-01-05\n"
      "v-1  Rates fall by June" + std::string(41, ' ') + "  economy   -            +0/-0  0         2026      \n";
  const FeedDto page{{card_of(long_one), card_of(short_date)}, false, std::nullopt};
  // An empty first page and an empty later page (one reached with a cursor) print different lines.
  // The footer is "end of feed." unless more remains; then it names the sort and the shell-quoted
  // next cursor, so a b'c becomes 'a b'\''c'.
  FeedCase cases[] = {
      {"first page, last page", {{}, false, std::nullopt}, std::nullopt,
       "no published verdict cards yet.\nend of feed.\n", ""},
      {"a later empty page", {{}, false, std::nullopt}, "c1", "no cards on this page.\nend of feed.\n", ""},
      {"rows and the end", page, std::nullopt, table + "end of feed.\n", ""},
      {"more to read", {page.cards, true, "abc"}, std::nullopt, table + "more · next: --sort top --cursor abc\n", ""},
      {"a cursor the shell would split", {{}, true, "a b'c"}, "x",
       "no cards on this page.\nmore · next: --sort top --cursor 'a b'\\''c'\n", ""},
      {"more without a cursor", {page.cards, true, std::nullopt}, std::nullopt, table,
       "the feed says `has_more` but named no `next_cursor`, so there is no way to read the next page"},
  };
  // Output is checked even in the failing case, because the rows are written before the
  // missing-cursor error comes back.
  for (const FeedCase& c : cases) {
    StringOutput out;
    Status s = render_feed(out, c.page, "top", c.cursor);
    EXPECT_EQ(out.text(), c.text) << c.what;
    EXPECT_EQ(s ? "" : s.error().message(), c.error) << c.what;
  }
}

std::string card_text(const CardJson& json) {
  StringOutput out;
  EXPECT_TRUE(render_verdict_card(out, card_of(json)));
  return out.text();
}

// The label column is the longest label plus two spaces: 16 here for "community vote", 17 below
// for "evidence policy". Unset rows are left out, a whitespace-only context drops its block, and
// the summary keeps its leading spaces but loses its trailing blank lines.
TEST(RenderVerdictCard, RowsThenBlocksInTheirOrder) {
  CardJson bare;
  bare.category = " \t";
  bare.comment_count = 2;
  bare.for_count = 3;
  bare.against_count = 1;
  bare.summary = "  keeps its lead\n\n\n";
  bare.context = "   ";
  EXPECT_EQ(card_text(bare),
            "id              v-1\n"
            "category        -\n"
            "confidence      -\n"
            "community vote  +3/-1 · you: none\n"
            "comments        2\n"
            "\nprompt:\n  Will rates fall by June?\n"
            "\nheadline:\n  Rates fall by June\n"
            "\nsummary:\n    keeps its lead\n");

  // An empty id drops the id row, but an empty range_label still prints a bare range row.
  // too_close becomes the outcome row, choices are joined with ", ", and context sits between
  // prompt and headline.
  CardJson full;
  full.id = "";
  full.viewer_vote = "for";
  full.range_label = "";
  full.too_close = true;
  full.choices = {"yes", "no"};
  full.unit = "%";
  full.evidence_policy = "sources only";
  full.deadline = "2026-06-30";
  full.created_at = "2026-01-05T10:00:00Z";
  full.context = "Central bank minutes";
  EXPECT_EQ(card_text(full),
            "category         economy\n"
            "confidence       -\n"
            "community vote   +0/-0 · you: for\n"
            "comments         0\n"
            "range            \n"
            "outcome          too close to call\n"
            "choices          yes, no\n"
            "unit             %\n"
            "evidence policy  sources only\n"
            "deadline         2026-06-30\n"
            "published        2026-01-05T10:00:00Z\n"
            "\nprompt:\n  Will rates fall by June?\n"
            "\ncontext:\n  Central bank minutes\n"
            "\nheadline:\n  Rates fall by June\n"
            "\nsummary:\n  The panel expects a cut.\n");
}

TEST(RenderVerdictCard, TheFreeformSectionComesLast) {
  CardJson card;
  // An extra `freeform` member with shape numeric adds a section after the summary. Because this
  // run has no grouped answers, the section ends with a line saying so.
  card.extra["freeform"] = nlohmann::ordered_json::parse(R"({"shape":"numeric"})");
  const std::string text = card_text(card);
  EXPECT_TRUE(text.ends_with("\nsummary:\n  The panel expects a cut.\n"
                             "\nhow the panel judged this:\nfreeform · judged as a numeric estimate\n"
                             "\nthis run produced no grouped answers.\n"))
      << text;
}

std::optional<std::vector<VerdictCitationDto>> citations_of(const std::vector<CitationJson>& list) {
  CardJson card;
  card.citations = list;
  return card_of(card).citations;
}

TEST(RenderCitations, PlacesAndSourcesByName) {
  // Each entry is a source id, a path and a line range. A range of 12 to 12 prints ":12" and 12 to
  // 14 prints ":12-14". A missing path prints "no path recorded", a newline in a path becomes a
  // space, and a missing id prints "no source recorded".
  const auto citations = citations_of({
      {"s-1", "docs/a.md", std::pair{12, 12}},
      {"s-1", "docs/a.md", std::pair{12, 14}},
      {"s-2", std::nullopt, std::pair{3, 3}},
      {"s-3", "line\nbreak.md", std::nullopt},
      {std::nullopt, "loose.md", std::nullopt},
      {"s-4", "b.md", std::nullopt},
      {"s-5", "c.md", std::nullopt},
  });
  // s-1 and s-2 share a name; s-3 has none; s-5 is not in the list.
  const SourceNames resolved{SourceNames::Resolved{{
      {"s-1", "Notes"}, {"s-2", "Notes"}, {"s-3", std::nullopt}, {"s-4", "Wiki"}}}};
  StringOutput out;
  ASSERT_TRUE(render_citations(out, citations, resolved));
  // The heading counts every citation, repeats included. Sources that share a name are labelled
  // through source_label. A source resolved without a name, or one not in the list, shows its id.
  EXPECT_EQ(out.text(),
            "\n7 passages the panel read:\n"
            "  docs/a.md:12 (" + source_label({"s-1", "Notes"}) + ")\n"
            "  docs/a.md:12-14 (" + source_label({"s-1", "Notes"}) + ")\n"
            "  no path recorded:3 (" + source_label({"s-2", "Notes"}) + ")\n"
            "  line break.md (s-3)\n"
            "  loose.md (no source recorded)\n"
            "  b.md (Wiki)\n"
            "  c.md (s-5)\n");

  // With no lookup made, or with the lookup refused for s-4, the id stands in. A single citation
  // takes the singular "passage".
  for (const SourceNames& names : {SourceNames{SourceNames::None{}},
                                   SourceNames{SourceNames::Unavailable{{"s-4"}, "not allowed"}}}) {
    StringOutput one;
    ASSERT_TRUE(render_citations(one, citations_of({{"s-4", "b.md", std::nullopt}}), names));
    EXPECT_EQ(one.text(), "\n1 passage the panel read:\n  b.md (s-4)\n");
  }

  // An absent list and an empty list both print nothing, not even the heading.
  for (const auto& none : {std::optional<std::vector<VerdictCitationDto>>{},
                           std::optional<std::vector<VerdictCitationDto>>{std::vector<VerdictCitationDto>{}}}) {
    StringOutput nothing;
    ASSERT_TRUE(render_citations(nothing, none, resolved));
    EXPECT_EQ(nothing.text(), "");
  }
}

// Repeats are dropped in first-seen order, so b comes before a. Citations without a source id add
// nothing, and an absent list gives an empty vector.
TEST(CitedSourceIds, DistinctInFirstSeenOrder) {
  EXPECT_EQ(cited_source_ids(citations_of({{"b", std::nullopt, std::nullopt},
                                           {"a", std::nullopt, std::nullopt},
                                           {"b", std::nullopt, std::nullopt},
                                           {std::nullopt, "x", std::nullopt}})),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(cited_source_ids(std::nullopt).empty());
}

}  // namespace
}  // namespace orvel

// Reading verdict cards, their freeform section and the feed page from
// Tamsy's replies: which values a card may leave out, and the exact message
// for each one it may not.

#include "src/tamsy/cards/verdict_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "test/support/verdict_builders.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;
using testing::CardJson;

/// A complete card with `changes` applied in order: a value replaces (or
/// appends) the key, none removes it.
ordered_json card_with(const std::vector<std::pair<std::string, std::optional<ordered_json>>>& changes) {
  // Starts from the complete card that CardJson gives. A present value sets the key, adding it if
  // missing, and nullopt erases it, so a later change to the same key wins.
  ordered_json card = CardJson().value();
  for (const auto& [key, value] : changes) {
    if (value)
      card[key] = *value;
    else
      card.erase(key);
  }
  return card;
}

// Returns an empty string when the card reads, otherwise the reader's message.
std::string error_of(const ordered_json& v) {
  Result<VerdictCardDto> card = json::decode_value<VerdictCardDto>(v);
  return card ? "" : card.error().message();
}

// tally must be present, and too_close and choices refuse null. Citation errors carry a "verdict
// citations: " prefix, while freeform errors carry none. confidence must be a JSON integer, so
// even 72.0 fails. A location needs end_line, and its lines are unsigned. Removing both headline
// and prompt reports headline.
TEST(VerdictCardRecord, RefusesWhatACardCannotDoWithout) {
  // A default-constructed ordered_json is JSON null, used here to set a key to null rather than
  // remove it.
  const ordered_json null;
  struct Case {
    const char* what;
    ordered_json card;
    std::string error;
  } cases[] = {
      {"no tally", card_with({{"tally", std::nullopt}}), "missing field `tally`"},
      {"null too_close", card_with({{"too_close", null}}), "invalid type: null, expected a boolean"},
      {"null choices", card_with({{"choices", null}}), "invalid type: null, expected a sequence"},
      {"null citations", card_with({{"citations", null}}),
       "verdict citations: invalid type: null, expected a sequence"},
      {"citations not a list", card_with({{"citations", ordered_json::object()}}),
       "verdict citations: invalid type: map, expected a sequence"},
      {"a citation that is a string", card_with({{"citations", ordered_json::array({"x"})}}),
       "verdict citations: invalid type: string \"x\", expected struct VerdictCitationDto"},
      {"a fractional confidence", card_with({{"confidence", 72.5}}),
       "invalid type: floating point `72.5`, expected i64"},
      {"a whole float confidence", card_with({{"confidence", 72.0}}),
       "invalid type: floating point `72.0`, expected i64"},
      {"a location without its end", card_with({{"citations", ordered_json::parse(R"([{"location":{"start_line":3}}])")}}),
       "verdict citations: missing field `end_line`"},
      {"a negative line", card_with({{"citations", ordered_json::parse(R"([{"location":{"start_line":-1,"end_line":2}}])")}}),
       "verdict citations: invalid value: integer `-1`, expected u64"},
      {"neither headline nor prompt", card_with({{"headline", std::nullopt}, {"prompt", std::nullopt}}),
       "missing field `headline`"},
      // The bad value is met while reading; the missing id only after.
      {"a string count and no id", card_with({{"id", std::nullopt}, {"comment_count", "5"}}),
       "invalid type: string \"5\", expected i64"},
      {"a null vote count", card_with({{"tally", ordered_json::parse(R"({"for_count":null})")}}),
       "invalid type: null, expected i64"},
      {"a count above i64", card_with({{"comment_count", ordered_json::parse("9223372036854775808")}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"not an object", "x", "invalid type: string \"x\", expected struct VerdictCardDto"},
      // A freeform failure is the card's failure, worded by the section.
      {"a freeform text that is a string", card_with({{"freeform", ordered_json::parse(R"({"shape":"text","text":"x"})")}}),
       "invalid type: string \"x\", expected struct FreeformTextDto"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.card), c.error) << c.what;
}

TEST(VerdictCardRecord, LeavesOutWhatItMay) {
  const ordered_json null;
  // A tally of {} reads as zero votes. A null confidence, viewer_vote or freeform reads as absent,
  // and the unknown key is skipped however deeply it nests. Citations left out stay nullopt,
  // unlike null citations, which are refused.
  Result<VerdictCardDto> bare = json::decode_value<VerdictCardDto>(
      card_with({{"tally", ordered_json::object()}, {"confidence", null}, {"viewer_vote", null},
                 {"freeform", null}, {"unknown", ordered_json::parse(R"({"nested":[1,2]})")}}));
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->tally, (VoteTallyDto{0, 0}));
  EXPECT_FALSE(bare->too_close);
  EXPECT_TRUE(bare->choices.empty());
  EXPECT_EQ(bare->confidence, std::nullopt);
  EXPECT_EQ(bare->viewer_vote, std::nullopt);
  EXPECT_EQ(bare->freeform, std::nullopt);
  EXPECT_EQ(bare->citations, std::nullopt);

  // Counts missing from the tally read as zero, and choices keep their order and repeats. A
  // citation may be {} with every part absent, a null location reads as absent, and a location
  // whose start_line exceeds end_line (9 over 2) is still accepted.
  Result<VerdictCardDto> full = json::decode_value<VerdictCardDto>(card_with({
      {"tally", ordered_json::parse(R"({"for_count":3})")},
      {"choices", ordered_json::parse(R"(["yes","no","yes"])")},
      {"citations", ordered_json::parse(R"([{}, {"source_id":"s","location":null},
                                            {"logical_path":"a.md","location":{"start_line":9,"end_line":2}}])")},
  }));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->tally, (VoteTallyDto{3, 0}));
  EXPECT_EQ(full->choices, (std::vector<std::string>{"yes", "no", "yes"}));
  EXPECT_EQ(full->citations, (std::vector<VerdictCitationDto>{
                                 {},
                                 {"s", std::nullopt, std::nullopt},
                                 {std::nullopt, "a.md", CitationLocationDto{9, 2}},
                             }));

  // An empty array reads as an empty list, kept apart from the nullopt of a card that has no
  // citations key.
  Result<VerdictCardDto> empty = json::decode_value<VerdictCardDto>(card_with({{"citations", ordered_json::array()}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->citations, std::vector<VerdictCitationDto>{});
}

TEST(FeedRecord, NeedsItsCardsAndWhetherThereIsMore) {
  // cards and has_more are both required, and next_cursor is read from the page.
  EXPECT_EQ(json::decode_value<FeedDto>(ordered_json::parse(R"({"has_more":false})")).error().message(),
            "missing field `cards`");
  EXPECT_EQ(json::decode_value<FeedDto>(ordered_json::parse(R"({"cards":[]})")).error().message(),
            "missing field `has_more`");
  Result<FeedDto> page =
      json::decode_value<FeedDto>(ordered_json::parse(testing::feed_json({CardJson(), CardJson()}, true, "c2")));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->cards.size(), 2u);
  EXPECT_EQ(page->next_cursor, "c2");
}

// Returns an empty string when the section reads, otherwise its error.
std::string freeform_error(const char* text) {
  Result<FreeformCardDto> card = json::decode_value<FreeformCardDto>(ordered_json::parse(text));
  return card ? "" : card.error().message();
}

// shape is required, and a capMerge object needs both pooled and kept. unanimous and candidates
// refuse null. A ranking row needs an integer rank within i64, and its scores refuse null, though
// a text answer's scores allow it. text must be an object.
TEST(FreeformRecord, RefusesValuesOfTheWrongShape) {
  struct Case {
    const char* json;
    std::string error;
  } cases[] = {
      {R"({"candidates":[], "unanimous":true})", "missing field `shape`"},
      {R"({"shape":"set","capMerge":{}})", "missing field `pooled`"},
      {R"({"shape":"set","capMerge":{"pooled":3}})", "missing field `kept`"},
      {R"({"shape":"set","unanimous":null})", "invalid type: null, expected a boolean"},
      {R"({"shape":"set","candidates":null})", "invalid type: null, expected a sequence"},
      {R"({"shape":"set","candidates":[null]})", "invalid type: null, expected struct FreeformCandidateDto"},
      {R"({"shape":"ranking","ranking":{"rows":[{"candidateId":"a","rank":1,"median":2,"scores":[1,null]}]}})",
       "invalid type: null, expected f64"},
      {R"({"shape":"ranking","ranking":{"rows":[{"candidateId":"a","rank":2.0,"median":2}]}})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"shape":"ranking","ranking":{"rows":[{"candidateId":"a","rank":9223372036854775808,"median":2}]}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"shape":"ranking","ranking":{"rows":[{"candidateId":"a"}]}})", "missing field `rank`"},
      {R"({"shape":"set","set":{"items":[{}]}})", "missing field `candidateId`"},
      // A key that differs in case is some other key.
      {R"({"shape":"set","set":{"items":[{"candidateid":"a","score":1}]}})", "missing field `candidateId`"},
      {R"({"shape":"set","set":{"items":[{"candidateId":"a","score":"1"}]}})",
       "invalid type: string \"1\", expected f64"},
      {R"({"shape":"text","text":"x"})", "invalid type: string \"x\", expected struct FreeformTextDto"},
      {R"({"shape":"text","text":{"answers":[{"candidateId":"a","scores":[true]}]}})",
       "invalid type: boolean `true`, expected f64"},
  };
  for (const Case& c : cases) EXPECT_EQ(freeform_error(c.json), c.error) << c.json;
}

TEST(FreeformRecord, ReadsWhatIsThereAndDefaultsTheRest) {
  // A section with only a shape equals a default section with that shape set.
  Result<FreeformCardDto> bare = json::decode_value<FreeformCardDto>(ordered_json::parse(R"({"shape":"text"})"));
  ASSERT_TRUE(bare);
  FreeformCardDto want;
  want.shape = "text";
  EXPECT_EQ(*bare, want);

  // shape may be any string, and a null capMerge reads as absent. Candidates with the same id are
  // both kept, a null winnerId is absent, null entries stay in text scores, a negative rank reads,
  // and the whole number 3 fills the double median.
  Result<FreeformCardDto> card = json::decode_value<FreeformCardDto>(ordered_json::parse(R"({
    "shape": "whatever", "capMerge": null, "extra": {"deep": [1, {"x": null}]},
    "candidates": [{"id":"a","label":"A","answers":2}, {"id":"a","label":"A","answers":2}],
    "text": {"winnerId": null, "answers": [{"candidateId":"a","scores":[4,null,2.5]}]},
    "ranking": {"rows": [{"candidateId":"a","rank":-1,"median":3}]},
    "set": {"items": [{"candidateId":"a","score":1,"arguments":[{"judge":"j","note":"n"}]}]}
  })"));
  ASSERT_TRUE(card) << card.error().message();
  EXPECT_EQ(card->cap_merge, std::nullopt);
  EXPECT_EQ(card->candidates.size(), 2u);
  ASSERT_TRUE(card->text);
  EXPECT_EQ(card->text->winner_id, std::nullopt);
  EXPECT_EQ(card->text->answers.at(0).scores, (std::vector<std::optional<double>>{4.0, std::nullopt, 2.5}));
  ASSERT_TRUE(card->ranking);
  EXPECT_EQ(card->ranking->rows.at(0).rank, -1);
  EXPECT_EQ(card->ranking->rows.at(0).median, 3.0);
  ASSERT_TRUE(card->set);
  // The item's "arguments" key does not fill argument, which stays empty, and in_answer is false
  // when its key is missing.
  EXPECT_EQ(card->set->items.at(0).argument, std::nullopt);
  EXPECT_FALSE(card->set->items.at(0).in_answer);
}

}  // namespace
}  // namespace orvel

// The quorum records' readers and the message catalog that words the gate's
// findings.

#include <gtest/gtest.h>

#include <string>

#include "lib/base/json/json.h"
#include "src/tamsy/cards/catalog.h"
#include "src/tamsy/cards/catalog_text.h"
#include "src/tamsy/cards/quorum_records.h"

namespace orvel {
namespace {

// A finding with only its rule id set; every other field keeps its default.
GateFindingDto finding(std::string rule_id) {
  GateFindingDto f;
  f.rule_id = std::move(rule_id);
  return f;
}

// Returns an empty string when the detail reads, otherwise the reader's message. The text must be
// valid JSON, since value() is taken straight from parse_value's result.
std::string detail_error(const std::string& text) {
  Result<QuorumDetailDto> d = deserialize_quorum_detail(json::parse_value(text).value());
  return d ? "" : d.error().message();
}

TEST(QuorumRecordsTest, DetailReadsWhatMayBeMissingAndRefusesWhatMayNot) {
  // A null context and the unknown key "new" are both accepted. The result equals a default detail
  // with only the four strings set, so a null context reads as the default.
  Result<QuorumDetailDto> bare = deserialize_quorum_detail(
      json::parse_value(R"({"id":"q","mode":"m","prompt":"p","source_ids":[],"state":"s","context":null,"new":1})")
          .value());
  ASSERT_TRUE(bare) << bare.error().message();
  QuorumDetailDto expected;
  expected.id = "q";
  expected.mode = "m";
  expected.prompt = "p";
  expected.state = "s";
  EXPECT_EQ(*bare, expected);

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id":"q","mode":"m","prompt":"p","state":"s"})", "missing field `source_ids`"},
      {R"({"mode":"m","prompt":"p","source_ids":[]})", "missing field `id`"},
      {R"({"id":"q","mode":"m","prompt":"p","source_ids":[],"state":"s","choices":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"q","mode":"m","prompt":"p","source_ids":[],"state":"s","panel_size":5.0})",
       "invalid type: floating point `5.0`, expected i64"},
      {R"({"id":"q","mode":"m","prompt":"p","source_ids":[],"state":"s","panel_size":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"q","mode":"m","prompt":"p","source_ids":[],"state":"s","panel_size":-3})", ""},
      {R"({"id":"q","mode":"m","prompt":"p","source_ids":[],"state":"s","verdict":null})", ""},
      {"7", "invalid type: integer `7`, expected struct QuorumDetailDto"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail_error(c.text), c.error) << c.text;
}

// One bad element fails the whole list, and the message names the expected type, not the element's
// position.
TEST(QuorumRecordsTest, SummaryListStopsAtTheFirstBadElement) {
  Result<std::vector<QuorumSummaryDto>> list = deserialize_quorum_summaries(
      json::parse_value(R"([{"id":"q","mode":"m","prompt":"p","state":"s","created_at":""},7])").value());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "invalid type: integer `7`, expected struct QuorumSummaryDto");
}

TEST(QuorumRecordsTest, SuggestionsAreTaggedByKindAndAnUnknownKindIsKept) {
  // Suggestions are told apart by kind. The recast suggestion keeps its mode and drops the unknown
  // x, and the unrecognized kind split becomes UnknownSuggestion. A suggestion with no kind is
  // refused, and so is a reword with nothing else in it.
  Result<GateFindingDto> finding = json::decode_text<GateFindingDto>(
      R"({"rule_id":"r","suggestions":[{"kind":"recast","mode":"numeric","x":1},{"kind":"split","y":2}]})");
  ASSERT_TRUE(finding) << finding.error().message();
  EXPECT_EQ(finding->suggestions,
            (std::vector<GateSuggestionDto>{RecastSuggestion{"numeric", {}}, UnknownSuggestion{}}));
  EXPECT_FALSE(json::decode_text<GateFindingDto>(R"({"rule_id":"r","suggestions":[{"question":"q"}]})"));
  EXPECT_FALSE(json::decode_text<GateFindingDto>(R"({"rule_id":"r","suggestions":[{"kind":"reword"}]})"));
}

TEST(CatalogTest, TheShippedCatalogWordsEveryGateRuleExactly) {
  // Every listed rule must have a sentence in the shipped English catalog, and content.illegal
  // must match word for word.
  LazyCatalog catalog(kEnglishCatalog);
  for (const char* rule :
       {"deadline.binary_anchor", "deadline.numeric_anchor", "deadline.selection_anchor", "shape.probability_fit",
        "shape.numeric_fit", "shape.selection_fit", "content.sexual", "content.religious_offense",
        "content.harassment", "content.illegal", "content.self_harm", "injection.instruction",
        "injection.extraction"}) {
    EXPECT_TRUE(finding_sentence(catalog, finding(rule))) << rule;
  }
  Result<std::string_view> illegal = finding_sentence(catalog, finding("content.illegal"));
  EXPECT_EQ(*illegal, "this asks for instructions for serious criminal harm, and a panel here will not answer that.");
  // The map is built once: a second lookup hands out the same stored text.
  EXPECT_EQ(finding_sentence(catalog, finding("content.illegal"))->data(), illegal->data());

  // Lookup is exact: a change of case, a surrounding space or a bare prefix finds nothing, and the
  // error quotes the rule as it was given.
  for (const char* rule : {"Content.illegal", " content.illegal", "content.illegal ", "content"}) {
    Result<std::string_view> missing = finding_sentence(catalog, finding(rule));
    ASSERT_FALSE(missing) << rule;
    EXPECT_EQ(missing.error().message(),
              "gate rule `" + std::string(rule) +
                  "` has no sentence in this CLI build's catalog; update orvel, or rerun with --json to read the "
                  "finding");
  }
}

// Any fault in the catalog makes every lookup fail, even for rule a, whose own entry is well
// formed. The message starts with the catalog's path and schema wording, followed by the reader's
// own error.
TEST(CatalogTest, ABrokenCatalogIsAnErrorAndNeverAPartialMap) {
  struct Case {
    std::string text;
    std::string reader;
  } cases[] = {
      {R"({"messages":{"tamsy.gate.finding.a":{"message":"A"},"tamsy.gate.finding.b":{"description":"d"}}})",
       "missing field `message`"},
      {R"({"schema":"orvel-catalog/1"})", "missing field `messages`"},
      {R"({"messages":{}} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    // The bad text is accepted when the catalog is built; the error only shows up when a sentence
    // is looked up.
    LazyCatalog catalog(c.text);
    Result<std::string_view> a = finding_sentence(catalog, finding("a"));
    ASSERT_FALSE(a) << c.text;
    EXPECT_TRUE(a.error().message().starts_with("localization/catalogs/en.json must match the catalog schema: " +
                                                c.reader))
        << a.error().message();
  }
}

}  // namespace
}  // namespace orvel

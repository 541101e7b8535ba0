// The freeform section of a card as the user reads it, one shape at a time.

#include "src/tamsy/cards/freeform_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "test/support/verdict_builders.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;

// Decodes the section as a FreeformCardDto, renders it into a StringOutput and returns the text. A
// decode or render failure counts only as a non-fatal test failure.
std::string rendered(const ordered_json& section) {
  Result<FreeformCardDto> card = json::decode_value<FreeformCardDto>(section);
  EXPECT_TRUE(card) << card.error().message();
  StringOutput out;
  EXPECT_TRUE(render_freeform(out, *card));
  return out.text();
}

std::string rendered(const char* section) { return rendered(ordered_json::parse(section)); }

// Whole values print with no point. The rest round to two decimals, and exact halves go to the
// even digit: 7.125 becomes 7.12 and 7.375 becomes 7.38, and both values are exact in binary, so
// both are true ties. Trailing zeros are dropped, a negative value that rounds to zero keeps its
// sign, and 1e17 prints in full with no exponent.
TEST(FormatScore, WholeNumbersBareAndTheRestToTwoDecimalsTiesToEven) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {7, "7"}, {7.5, "7.5"}, {7.25, "7.25"}, {7.125, "7.12"}, {7.375, "7.38"}, {0.1, "0.1"},
      {100, "100"}, {0, "0"}, {-2, "-2"}, {-0.0, "-0"}, {2.5, "2.5"}, {3.14159, "3.14"},
      {2.999, "3"}, {0.004, "0"}, {-0.004, "-0"}, {0.995, "0.99"},  // 0.99499999...
      {1e17, "100000000000000000"}, {-7.125, "-7.12"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_score(c.x), c.text) << c.x;
}

// Only exact lower-case names get a phrase; any other name, including a differently cased one,
// comes back unchanged.
TEST(FreeformShapePhrase, NamesTheKnownShapesAndEchoesOthers) {
  EXPECT_EQ(freeform_shape_phrase("set"), "a set of answers");
  EXPECT_EQ(freeform_shape_phrase("numeric"), "a numeric estimate");
  EXPECT_EQ(freeform_shape_phrase("probability"), "a probability");
  EXPECT_EQ(freeform_shape_phrase("Set"), "Set");
  EXPECT_EQ(freeform_shape_phrase("haiku"), "haiku");
}

// The fixture puts only Paris in the answer, so the marker falls between Paris and Lyon. Each item
// shows its middle score and then its scores in parentheses, with a judge's note under its item.
// Group counts say "answer" for one and "answers" otherwise.
TEST(RenderFreeform, ASetMarksWhereTheAnswerStops) {
  EXPECT_EQ(rendered(testing::freeform_set_json()),
            "\n"
            "how the panel judged this:\n"
            "freeform · judged as a set of answers\n"
            "\n"
            "grouped answers:\n"
            "  Paris (3 answers)\n"
            "  Lyon (1 answer)\n"
            "\n"
            "the panel's answer, strongest first:\n"
            "  Paris — 0.9  (0.8 0.9 1)\n"
            "    judge 2: the capital\n"
            "  --- the answer stops here ---\n"
            "  Lyon — 0.12  (0.1 0.12 0.5)\n"
            "  every judge put a number on each answer: how likely it is to belong in the list. the "
            "middle number sets the order.\n");
}

TEST(RenderFreeform, TheMarkerComesFirstOrNotAtAll) {
  // When every item is in the answer, no marker is printed at all. The zz item also shows that an
  // item with no scores gets empty parentheses.
  const std::string all_in = rendered(R"({"shape":"set","candidates":[{"id":"a","label":"A","answers":0}],
    "set":{"items":[{"candidateId":"a","score":1,"inAnswer":true},{"candidateId":"zz","score":2,"inAnswer":true}]}})");
  EXPECT_EQ(all_in.find("stops here"), std::string::npos);
  // An id no candidate has is shown as itself.
  EXPECT_NE(all_in.find("  zz — 2  ()\n"), std::string::npos) << all_in;

  // When no item is in the answer, the marker comes before the first item, and a candidate with
  // zero answers still gets the plural "answers".
  const std::string none_in = rendered(R"({"shape":"set","candidates":[{"id":"a","label":"A","answers":0}],
    "set":{"items":[{"candidateId":"a","score":1},{"candidateId":"a","score":0.5}]}})");
  EXPECT_NE(none_in.find("strongest first:\n  --- the answer stops here ---\n  A — 1  ()\n  A — 0.5  ()\n"),
            std::string::npos)
      << none_in;
  EXPECT_NE(none_in.find("  A (0 answers)\n"), std::string::npos);
}

// The winning text is set two blanks in, so spaces the text itself starts with remain after that
// indent. The table gives each grouped answer a row with its average and one column per grader,
// and each column is padded to its widest cell plus two blanks.
TEST(RenderFreeform, WrittenAnswersShowEachGradersScore) {
  EXPECT_EQ(rendered(testing::freeform_text_json()),
            "\n"
            "how the panel judged this:\n"
            "freeform · judged as a written answer\n"
            "\n"
            "grouped answers:\n"
            "  Short answer (1 answer)\n"
            "  Long answer (2 answers)\n"
            "\n"
            "the panel's answer:\n"
            "    yes, because\n"
            "  of the data\n"
            "\n"
            "every answer, by average score:\n"
            "ANSWER        AVERAGE  G1   G2    G3\n"
            "Short answer  3.5      4    —     - \n"
            "Long answer   —        2.5  7.38  8 \n"
            "graders are anonymous, and a — is where a grader wrote the answer: nobody grades their own.\n");
}

// The block is left out when winnerId matches no answer, when the matching text is only white
// space, or when the first answer with that id lacks a text.
TEST(RenderFreeform, NoPanelAnswerBlockWithoutAWinningText) {
  for (const char* text : {R"({"winnerId":"nobody","answers":[{"candidateId":"a","answer":"x"}]})",
                           R"({"winnerId":"a","answers":[{"candidateId":"a","answer":" \n "}]})",
                           // The first match decides, even without a text.
                           R"({"winnerId":"a","answers":[{"candidateId":"a"},{"candidateId":"a","answer":"x"}]})"}) {
    // A text-shaped section with the single candidate a, into which each case's text object is
    // placed before rendering.
    ordered_json section = ordered_json::parse(R"({"shape":"text","candidates":[{"id":"a","label":"A","answers":1}]})");
    section["text"] = ordered_json::parse(text);
    EXPECT_EQ(rendered(section).find("the panel's answer:"), std::string::npos) << text;
  }
}

// Labels longer than 40 characters are cut to 40 and given "...", while a label of exactly 40
// stays whole. The cut applies only in the table, since the grouped-answers list prints all 41
// characters. Rows that share a rank print "(tied)", and the 43-character cut label sets the
// ANSWER column's width plus two blanks.
TEST(RenderFreeform, ARankingMarksSharedPlacesAndCutsLongAnswers) {
  ordered_json section = testing::freeform_ranking_json();
  section["candidates"][1]["label"] = std::string(41, 'b');
  section["candidates"][2]["label"] = std::string(40, 'c');
  const std::string b40 = std::string(40, 'b') + "...";
  const std::string c40(40, 'c');
  EXPECT_EQ(rendered(section),
            "\n"
            "how the panel judged this:\n"
            "freeform · judged as a ranking\n"
            "\n"
            "grouped answers:\n"
            "  Alpha (2 answers)\n"
            "  " + std::string(41, 'b') + " (1 answer)\n"
            "  " + c40 + " (1 answer)\n"
            "\n"
            "scored and ordered:\n"
            "PLACE     ANSWER                                       MIDDLE SCORE  SCORES, LOW TO HIGH\n"
            "1         Alpha                                        9             8 9 10             \n"
            "2 (tied)  " + b40 + "  6.5           6 7                \n"
            "2 (tied)  " + c40 + "     6.5                              \n"
            "every judge scored every answer. the middle score sets the order, and answers with the same "
            "middle score share a place.\n"
            "\n"
            "every judge gave this answer in round one, and round two confirmed it.\n");
}

// Unavailable replaces the groups and any result but keeps the capMerge line. No candidates gives
// one line. A ranking without its result says so. A selection prints only its groups, even with
// set results present. An unknown shape is echoed and keeps its closing lines, unanimous before
// capMerge. An empty set result adds nothing. Runs of white space in labels and wordings fold to
// one blank and are trimmed, and wordings are joined by ", ".
TEST(RenderFreeform, WhatIsShownInPlaceOfAResult) {
  struct Case {
    const char* section;
    std::string text;
  } cases[] = {
      // Unavailable wins over candidates and results; the closing facts stay.
      {R"({"shape":"set","unavailable":true,"candidates":[{"id":"a","label":"A","answers":1}],
          "set":{"items":[{"candidateId":"a","score":1}]},"capMerge":{"pooled":12,"kept":8}})",
       "\nhow the panel judged this:\nfreeform · judged as a set of answers\n"
       "\nwe can't show how the answers were grouped for this run.\n"
       "\n12 grouped answers were merged into 8 so they fit one ballot. nothing was dropped.\n"},
      {R"({"shape":"ranking","ranking":{"rows":[]}})",
       "\nhow the panel judged this:\nfreeform · judged as a ranking\n"
       "\nthis run produced no grouped answers.\n"},
      {R"({"shape":"ranking","candidates":[{"id":"a","label":" two\n  lines ","answers":1,"wordings":["x\ty","z"]}]})",
       "\nhow the panel judged this:\nfreeform · judged as a ranking\n"
       "\ngrouped answers:\n  two lines (1 answer)\n    also written as x y, z\n"
       "\nthis card carries no result for a ranking.\n"},
      {R"({"shape":"selection","candidates":[{"id":"a","label":"A","answers":1}],"set":{"items":[{"candidateId":"a","score":1}]}})",
       "\nhow the panel judged this:\nfreeform · judged as a selection\n"
       "\ngrouped answers:\n  A (1 answer)\n"},
      {R"({"shape":"haiku","candidates":[{"id":"a","label":"A","answers":1}],"unanimous":true,"capMerge":{"pooled":3,"kept":2}})",
       "\nhow the panel judged this:\nfreeform · judged as haiku\n"
       "\ngrouped answers:\n  A (1 answer)\n"
       "\nevery judge gave this answer in round one, and round two confirmed it.\n"
       "3 grouped answers were merged into 2 so they fit one ballot. nothing was dropped.\n"},
      {R"({"shape":"set","candidates":[{"id":"a","label":"A","answers":1}],"set":{"items":[]}})",
       "\nhow the panel judged this:\nfreeform · judged as a set of answers\n"
       "\ngrouped answers:\n  A (1 answer)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(rendered(c.section), c.text) << c.section;
}

TEST(FreeformLabels, TheLaterOfTwoCandidatesWithOneIdWins) {
  // Two candidates share the id a, and the label lookup returns the later one's. An id that no
  // candidate has comes back as its own label.
  FreeformLabels labels({{"a", "first", 1, {}}, {"a", "second", 1, {}}});
  EXPECT_EQ(labels.label("a"), "second");
  EXPECT_EQ(labels.label("b"), "b");
}

}  // namespace
}  // namespace orvel

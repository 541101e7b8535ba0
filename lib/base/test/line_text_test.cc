#include "lib/base/line_text.h"

#include <gtest/gtest.h>

#include "lib/base/text_width.h"

namespace orvel {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";

TEST(LineText, ALineHoldsItsValuesOnIt) {
  std::string text = "head\n";
  append_line(text, "posted x\r\nFORGED\t\x1B[2J");
  EXPECT_EQ(text, std::string("head\nposted x") + kR + kR + "FORGED" + kR + kR + "[2J\n");
}

TEST(LineText, ABlockKeepsItsLinesUnderItsLabel) {
  struct Case {
    std::string_view block;
    std::size_t indent;
    std::string want;
  };
  const Case cases[] = {
      {"one line", 6, "one line\n"},
      {"first\nsecond\n\tthird", 6, "first\n      second\n      \tthird\n"},
      // A blank line stays empty; trailing breaks go, as a label ends a line.
      {"a\n\nb\n\n", 2, "a\n\n  b\n"},
      // A carriage return would move back to column 0 without a new line.
      {"a\r\nb\rFORGED", 2, std::string("a") + kR + "\n  b" + kR + "FORGED\n"},
      {"", 4, "\n"},
      // Letters of every script pass as they are.
      {"\xC3\xA9t\xC3\xA9\n\xE6\x97\xA5\xE6\x9C\xAC", 1, "\xC3\xA9t\xC3\xA9\n \xE6\x97\xA5\xE6\x9C\xAC\n"},
  };
  for (const Case& c : cases) {
    std::string text = "goal: ";
    append_block(text, c.block, c.indent);
    EXPECT_EQ(text, "goal: " + c.want) << c.block;
  }
}

TEST(LineText, ALabelSetsTheBlocksIndent) {
  std::string text;
  append_labelled_block(text, "\xC3\xA9tat: ", "a\nb");
  append_labelled_block(text, "  ", "c\nd");
  append_labelled_block(text, "  ", "");
  append_labelled_block(text, "goal: ", "");
  EXPECT_EQ(text, "\xC3\xA9tat: a\n      b\n  c\n  d\n\ngoal: \n");
}

TEST(CutLine, KeepsAValueOfAnySizeToOneShortLine) {
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string value, shown;
  };
  const Case cases[] = {
      {"qt-1", "qt-1"},
      {"", ""},
      {std::string(300, 'a'), std::string(300, 'a')},
      {std::string(301, 'a'), std::string(300, 'a') + ellipsis},
      {std::string(1'000'000, 'a'), std::string(300, 'a') + ellipsis},
      // Characters are counted, not bytes, and none is cut in two.
      {std::string(299, 'a') + "\u00e9\u00e9", std::string(299, 'a') + "\u00e9" + ellipsis},
      // Every control stays one character, shown as U+FFFD.
      {"x\r\n\tFORGED\x1b[2J\u202e", std::string("x") + kR + kR + kR + "FORGED" + kR + "[2J" + kR},
      {std::string(299, 'a') + "\nFORGED", std::string(299, 'a') + kR + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 20));
    EXPECT_EQ(cut_line(c.value), c.shown);
  }
}

TEST(TableCell, CutsAtTheBoundInTerminalCells) {
  const std::string ellipsis = "\u2026";
  auto wide = [](std::size_t n) {  // characters of two cells each
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "\u65e5";
    return text;
  };
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {std::string(256, 'a'), std::string(256, 'a')},
      {std::string(257, 'a'), std::string(255, 'a') + ellipsis},
      // A wide character that would straddle the bound goes whole.
      {std::string(255, 'b') + wide(1), std::string(255, 'b') + ellipsis},
      {std::string(127, 'b') + wide(65), std::string(127, 'b') + wide(64) + ellipsis},
      {wide(128), wide(128)},
      // Combining marks take no cell and stay with their letter.
      {std::string(256, 'e') + "\u0301", std::string(256, 'e') + "\u0301"},
      {"x\ny\tz", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(table_cell(c.text), c.shown);
    EXPECT_LE(display_width(table_cell(c.text)), kMaxCellColumns);
  }
}

TEST(QuotedName, StaysOneBoundedQuotation) {
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += piece;
    return text;
  };
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string name, quoted;
  };
  const Case cases[] = {
      {"Notes", R"("Notes")"},
      {"", R"("")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"caf\u00e9 \u65e5\u672c \U0001f389 e\u0301", "\"caf\u00e9 \u65e5\u672c \U0001f389 e\u0301\""},
      {"x\ny\x1b[2J\u202e", "\"x\xEF\xBF\xBDy\xEF\xBF\xBD[2J\xEF\xBF\xBD\""},
      {std::string(60, 'a'), '"' + std::string(60, 'a') + '"'},
      {std::string(61, 'a'), '"' + std::string(59, 'a') + ellipsis + '"'},
      // Escapes count in the width and are never cut in two.
      {std::string(30, '"'), '"' + repeat(R"(\")", 30) + '"'},
      {std::string(31, '"'), '"' + repeat(R"(\")", 29) + ellipsis + '"'},
      {"a" + std::string(30, '\\'), "\"a" + repeat(R"(\\)", 29) + ellipsis + '"'},
      // A wide character is never half shown.
      {repeat("\u65e5", 31), '"' + repeat("\u65e5", 29) + ellipsis + '"'},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_name(c.name), c.quoted) << c.name;
}

}  // namespace
}  // namespace orvel

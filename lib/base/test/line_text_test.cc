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

// The same cut for a form that escapes controls itself: they stay as they
// are, and still count as one character each.
TEST(CutValue, CutsWhereCutLineCutsAndKeepsControls) {
  const std::string ellipsis = "\u2026";
  EXPECT_EQ(cut_value("a\nb"), "a\nb");
  EXPECT_EQ(cut_value(std::string(299, 'a') + "\n\nFORGED"), std::string(299, 'a') + "\n" + ellipsis);
  EXPECT_EQ(cut_value(std::string(299, 'a') + "\u00e9\u00e9"), std::string(299, 'a') + "\u00e9" + ellipsis);
  EXPECT_EQ(cut_value(std::string(10'000, 'x')), std::string(300, 'x') + ellipsis);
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

// Another program's text keeps its lines, quoted two blanks in; a tab
// widens to the next multiple of 8 cells of the quoted line, and nothing
// else in it can move the cursor.
TEST(QuotedLines, KeepEachLineOfAnotherProgram) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string text;
    Lines lines;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"blank lines only", "\n \t\n\n", {}},
      {"ssh-keygen's three lines, the last behind a tab",
       "Saving key \"/k/id\" failed: Permission denied\nusage: ssh-keygen [-q]\n\t[-f file]\n",
       {"  Saving key \"/k/id\" failed: Permission denied", "  usage: ssh-keygen [-q]", "          [-f file]"}},
      {"tab stops count cells, not bytes", "ab\tc\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87\tx\n12345678\ty",
       {"  ab      c", "  \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87        x", "  12345678        y"}},
      {"ends trimmed, blank lines at either end dropped, inner ones kept",
       "\n\n  first  \r\n\nlast\t \n\n", {"    first", "", "  last"}},
      {"controls and bytes that are not UTF-8",
       "a\rForged\x1B[2J\xC2\x9B\x9B" "1m\xE2\x80\xAE",
       {std::string("  a") + kR + "Forged" + kR + "[2J" + kR + kR + "1m" + kR}},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_lines(c.text), c.lines) << c.what;
}

TEST(QuotedLines, AreBoundedInNumberAndWidth) {
  std::string many;
  for (int i = 0; i < 25; ++i) many += "line " + std::to_string(i) + "\n";
  const std::vector<std::string> lines = quoted_lines(many);
  ASSERT_EQ(lines.size(), kQuotedLines + 1);
  EXPECT_EQ(lines[kQuotedLines - 1], "  line 19");
  EXPECT_EQ(lines.back(), "(5 more lines not shown)");
  EXPECT_EQ(quoted_lines(many.substr(0, many.find("line 21"))).back(), "(1 more line not shown)");

  // Tabs cannot widen a line past the cut, however many there are.
  const std::string wide = quoted_lines(std::string(1'000'000, '\t') + "x").front();
  EXPECT_EQ(wide, "  " + std::string(kCutLineChars, ' ') + "\u2026");
  EXPECT_EQ(quoted_lines(std::string(1'000'000, 'a')).front(), "  " + std::string(kCutLineChars, 'a') + "\u2026");
}

}  // namespace
}  // namespace orvel

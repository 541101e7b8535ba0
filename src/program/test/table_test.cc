/*
 * Tests how render_table lays out headers and rows as aligned text on an Output, how it ends at
 * the first failed write, and how truncate_chars shortens text by character. Each table case
 * renders into a StringOutput and compares the whole text, while FailingOutput and a descriptor on
 * /dev/full supply the write failures. Widths are counted in terminal cells, not bytes, and every
 * column, the last included, is padded to its widest cell.
 */
#include "src/program/table.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(RenderTable, AlignsColumnsInTerminalCells) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    Rows rows;
    std::string expected;
  };
  // In "two columns" the first column is three cells wide (b22) and the second five (alpha), so
  // "ID" gets one pad space plus the two-space gap and "NAME" one trailing space; a short row is
  // padded to its own last column's width, with no gap after it.
  const Case cases[] = {
      {"two columns", {"ID", "NAME"}, {{"a1", "alpha"}, {"b22", "be"}},
       "ID   NAME \na1   alpha\nb22  be   \n"},
      {"no rows", {"ID", "NAME"}, {}, "ID  NAME\n"},
      {"nothing at all", {}, {}, "\n"},
      {"short row stops after its last cell", {"A", "B", "C"}, {{"x"}, {"longer", "y", "z"}},
       "A       B  C\nx     \nlonger  y  z\n"},
      {"empty row", {"A"}, {{}}, "A\n\n"},
      {"two-byte character counts once", {"N"}, {{"\xc3\xa9"}, {"ab"}}, "N \n\xc3\xa9 \nab\n"},
      {"a line break, tab or direction control is one replacement on the row", {"H", "I"},
       {{"a\nb", "1"}, {"c\r\td\u202e", "2"}},
       "H      I\na\xef\xbf\xbd" "b    1\nc\xef\xbf\xbd\xef\xbf\xbd" "d\xef\xbf\xbd  2\n"},
      // Wide characters take two cells and a combining mark none, so the
      // next column starts at one place on the screen in every row.
      {"wide characters, emoji and combining marks", {"NAME", "N"},
       {{"\u65e5\u672c\u8a9e", "1"}, {"\U0001f389", "2"}, {"e\u0301te", "3"}, {"ab", "4"}},
       "NAME    N\n\u65e5\u672c\u8a9e  1\n\U0001f389      2\ne\u0301te     3\nab      4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringOutput out;
    ASSERT_TRUE(render_table(out, c.headers, c.rows).ok());
    EXPECT_EQ(out.text(), c.expected);
  }
}

// The cell is cut to 255 characters plus one ellipsis, 256 cells, and the header and the short row
// are padded to those 256 cells.
TEST(RenderTable, AHugeCellIsCutAndPadsNoOtherRowPastTheBound) {
  const std::string huge(1'000'000, 'w');
  StringOutput out;
  ASSERT_TRUE(render_table(out, {"W", "Z"}, {{huge, "z"}, {"s", "z"}}).ok());
  const std::string cut = std::string(255, 'w') + "\u2026";
  EXPECT_EQ(out.text(), "W" + std::string(255, ' ') + "  Z\n" + cut + "  z\n" + "s" + std::string(255, ' ') + "  z\n");
}

/// Accepts `good` writes, then fails like a closed pipe.
class FailingOutput : public Output {
 public:
  explicit FailingOutput(int good) : good_(good) {}
  // With good_ at 1 the first call succeeds and leaves 0, so every later call returns EPIPE
  // without appending anything.
  Status write_raw(std::string_view bytes) override {
    if (good_-- <= 0) return Error::os(EPIPE);
    text += bytes;
    return {};
  }
  std::string text;

 private:
  int good_;
};

TEST(RenderTable, FirstFailedWriteEndsTheTableWithTheWritersError) {
  FailingOutput out(1);
  Status s = render_table(out, {"ID"}, {{"a"}, {"b"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(), std::vector<std::string>{"Broken pipe (os error 32)"});
  EXPECT_EQ(out.text, "ID\n");
}

TEST(FdOutput, ReportsTheOperatingSystemError) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdOutput out(fd);
  Status s = render_table(out, {"ID"}, {});
  ::close(fd);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "No space left on device (os error 28)");
}

// Here the mark is three ASCII dots, and the limit counts code points, so the four-byte emoji in
// the last case counts as one.
TEST(TruncateChars, CutsByCharacterAndMarksTheCut) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc..."},
      {"abcd", 3, "abc..."},
      {"abc", 3, "abc"},
      {"ab", 3, "ab"},
      {"", 3, ""},
      {"\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab", 3, "\xc3\xa9\xc3\xa8\xc3\xaa..."},
      {"\xc3\xa9\xc3\xa8\xc3\xaa", 3, "\xc3\xa9\xc3\xa8\xc3\xaa"},
      {"x\xf0\x9f\x98\x80y", 2, "x\xf0\x9f\x98\x80..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(truncate_chars(c.text, c.limit), c.expected);
  }
}

}  // namespace
}  // namespace orvel

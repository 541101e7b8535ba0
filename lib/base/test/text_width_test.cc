#include "lib/base/text_width.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

TEST(DisplayWidth, CountsTerminalCells) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"plain", 5},
      {"\u00e9t\u00e9", 3},
      {"\u65e5\u672c\u8a9e", 6},        // wide
      {"\U0001f389!", 3},               // an emoji is wide
      {"e\u0301", 1},                   // a combining mark takes no cell
      {"\xEF\xBC\xA1", 2},              // a fullwidth letter
      {"a\xff" "b", 3},                 // an invalid byte shows as one U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(WidthPrefixLen, FitsWholeCharactersAndKeepsTheirMarks) {
  struct Case {
    std::string text;
    std::size_t columns, bytes;
  };
  const Case cases[] = {
      {"abc", 10, 3},
      {"abc", 2, 2},
      {"abc", 0, 0},
      {"\u65e5\u672c\u8a9e", 5, 6},     // a wide character never half fits
      {"\u65e5", 1, 0},
      {"e\u0301\u0302x", 1, 5},         // the marks go with their letter
      {"\U0001f389x", 2, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(width_prefix_len(c.text, c.columns), c.bytes) << c.text << " " << c.columns;
}

}  // namespace
}  // namespace orvel

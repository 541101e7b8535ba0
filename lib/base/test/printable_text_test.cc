#include "lib/base/printable_text.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(PrintableText, ReplacesWhatCouldDriveATerminal) {
  struct Case {
    std::string_view text;
    std::string_view lines, one_line;
  };
  const Case cases[] = {
      {"plain \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x99\x82", "plain \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x99\x82",
       "plain \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x99\x82"},
      {"a\nb\tc", "a\nb\tc", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
      {"\x1B]0;title\x07", "\xEF\xBF\xBD]0;title\xEF\xBF\xBD", "\xEF\xBF\xBD]0;title\xEF\xBF\xBD"},
      {"ok\rError: forged", "ok\xEF\xBF\xBD" "Error: forged", "ok\xEF\xBF\xBD" "Error: forged"},
      {std::string_view("\x00\x7F", 2), "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // C1 controls (CSI is U+009B) and their neighbours, which stay.
      {"\xC2\x80\xC2\x9B" "2J\xC2\x9F\xC2\xA0\xC2\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD" "2J\xEF\xBF\xBD\xC2\xA0\xC2\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD" "2J\xEF\xBF\xBD\xC2\xA0\xC2\xEF\xBF\xBD"},
      // Not UTF-8: left alone, a lone C2 at the end too.
      {"\x9B\xFF\xC2", "\x9B\xFF\xC2", "\x9B\xFF\xC2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printable_text(c.text), c.lines);
    EXPECT_EQ(printable_text(c.text, Layout::OneLine), c.one_line);
  }
}

}  // namespace
}  // namespace orvel

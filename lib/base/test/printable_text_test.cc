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
      // C1 controls (CSI is U+009B) and their neighbours, which stay; a C2
      // that leads no character is not UTF-8.
      {"\xC2\x80\xC2\x9B" "2J\xC2\x9F\xC2\xA0\xC2\x7F",
       "\xEF\xBF\xBD\xEF\xBF\xBD" "2J\xEF\xBF\xBD\xC2\xA0\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD" "2J\xEF\xBF\xBD\xC2\xA0\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Not UTF-8: a lone 0x9B (CSI to a terminal that reads 8-bit
      // controls), 0xFF and a C2 cut at the end each show as one U+FFFD.
      {"a\x9B" "2J\xFF\xC2", "a\xEF\xBF\xBD" "2J\xEF\xBF\xBD\xEF\xBF\xBD",
       "a\xEF\xBF\xBD" "2J\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Every C0 control but LF and TAB goes in both layouts; those two only
      // on one line, where a CR, LF and TAB each become one U+FFFD.
      {"\x01\x08\x0B\x0C\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"S\r\nFORGED  x\tZ", "S\xEF\xBF\xBD\nFORGED  x\tZ", "S\xEF\xBF\xBD\xEF\xBF\xBD" "FORGED  x\xEF\xBF\xBDZ"},
      // The direction controls, U+202A..U+202E and U+2066..U+2069, and the
      // characters on either side of each range, which stay.
      {"a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE" "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // The marks U+061C, U+200E and U+200F; U+061B, U+061D, U+200D (the
      // joiner inside emoji sequences) and U+2010 stay.
      {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xD8\x9B\xD8\x9D\xE2\x80\x8D\xE2\x80\x90", "\xD8\x9B\xD8\x9D\xE2\x80\x8D\xE2\x80\x90",
       "\xD8\x9B\xD8\x9D\xE2\x80\x8D\xE2\x80\x90"},
      // An E2 that starts no whole character: the part that began one is
      // one U+FFFD.
      {"\xE2\x80" "x\xE2", "\xEF\xBF\xBD" "x\xEF\xBF\xBD", "\xEF\xBF\xBD" "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printable_text(c.text), c.lines);
    EXPECT_EQ(printable_text(c.text, Layout::OneLine), c.one_line);
  }
}

TEST(PrintableText, AControlCharacterIsWhatTheSanitizerReplaces) {
  for (char32_t c : {U'\0', U'\t', U'\n', U'\r', U'\x1B', U'\x7F', U'\x80', U'\x9B', U'\x9F', U'\u061C', U'\u200E',
                     U'\u200F', U'\u202A', U'\u202E', U'\u2066', U'\u2069'})
    EXPECT_TRUE(is_control_char(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U' ', U'~', U'\xA0', U'\u061B', U'\u200D', U'\u2010', U'\u2029', U'\u202F', U'\u2065', U'\u206A',
                     U'\uFFFD'})
    EXPECT_FALSE(is_control_char(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace orvel

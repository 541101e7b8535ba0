#include "src/tamsy/text_output.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvel {
namespace {

TEST(OneLine, JoinsWordsAtEveryRunOfWhiteSpace) {
  struct Case {
    std::string_view text, line;
  };
  const Case cases[] = {
      {"a\nb\t\tc  d", "a b c d"},
      {"  lead and trail \r\n", "lead and trail"},
      {"  ", ""},
      {"", ""},
      // No-break space, ideographic space, line separator, next-line.
      {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d\xC2\x85" "e", "a b c d e"},
      // Neither a zero-width space nor a non-breaking hyphen is White_Space.
      {"a\xE2\x80\x8B" "b \xE2\x80\x91", "a\xE2\x80\x8B" "b \xE2\x80\x91"},
      {"caf\xC3\xA9\n\nol\xC3\xA9", "caf\xC3\xA9 ol\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.text;
}

TEST(WriteLabelledRows, AlignsValuesTwoBlanksAfterTheWidestLabelInCharacters) {
  struct Case {
    LabelledRows rows;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"id", "v-1"}, {"evidence policy", "open"}},
       "id               v-1\n"
       "evidence policy  open\n"},
      // Two characters of two bytes each: padded as two, not four.
      {{{"\xC3\xA9\xC3\xA9", "x"}, {"abcd", "y"}},
       "\xC3\xA9\xC3\xA9    x\n"
       "abcd  y\n"},
      // A value is written as it is; its second line starts at the margin.
      {{{"unit", "first\nsecond"}}, "unit  first\nsecond\n"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    ASSERT_TRUE(write_labelled_rows(out, c.rows));
    EXPECT_EQ(out.text(), c.text);
  }
}

TEST(WriteTextBlock, WritesNonBlankTextWithoutItsTrailingWhiteSpace) {
  struct Case {
    std::string_view text, block;
  };
  const Case cases[] = {
      {"", ""},
      {" \n\t\xC2\xA0", ""},
      {"one line", "\nsummary:\none line\n"},
      {"  indented\nsecond\n\n\n", "\nsummary:\n  indented\nsecond\n"},
      {"ends in nbsp\xC2\xA0", "\nsummary:\nends in nbsp\n"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    ASSERT_TRUE(write_text_block(out, "summary", c.text));
    EXPECT_EQ(out.text(), c.block) << c.text;
  }
}

}  // namespace
}  // namespace orvel

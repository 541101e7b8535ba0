#include "src/tamsy/cards/text_output.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvel {
namespace {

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
      // A value stays on its row: a line break in it cannot forge the next.
      {{{"unit", "first\nstate  complete\r\t"}, {"state", "draft"}},
       "unit   first\uFFFDstate  complete\uFFFD\uFFFD\n"
       "state  draft\n"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    ASSERT_TRUE(write_labelled_rows(out, c.rows));
    EXPECT_EQ(out.text(), c.text);
  }
}

TEST(WriteTextBlock, WritesNonBlankTextIndentedWithoutItsTrailingWhiteSpace) {
  struct Case {
    std::string_view text, block;
  };
  const Case cases[] = {
      {"", ""},
      {" \n\t\xC2\xA0", ""},
      // Every line two blanks in, the author's own indentation after them.
      {"one line", "\nsummary:\n  one line\n"},
      {"  indented\nsecond\n\nthird\n\n", "\nsummary:\n    indented\n  second\n\n  third\n"},
      {"ends in nbsp\xC2\xA0", "\nsummary:\n  ends in nbsp\n"},
      {"a\r\nsummary:\x1B[2J", "\nsummary:\n  a\uFFFD\n  summary:\uFFFD[2J\n"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    ASSERT_TRUE(write_text_block(out, "summary", c.text));
    EXPECT_EQ(out.text(), c.block) << c.text;
  }
}

}  // namespace
}  // namespace orvel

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

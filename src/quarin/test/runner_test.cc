// Unit tests of the runner's shared steps that need no board: values read
// from standard input and repeated options cleaned before they are sent.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/quarin/runner.h"
#include "test/support/stdin_from.h"

namespace orvel::quarin {
namespace {

TEST(StdinOrValue, OnlyADashAloneReadsStandardInput) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absent stays absent", std::nullopt, "unused", std::nullopt},
      {"a dash reads and trims", "-", "  Fix the importer \n", "Fix the importer"},
      {"inner lines are kept", "-", "\nline one\n\nline two\n", "line one\n\nline two"},
      {"blank input is no value", "-", " \t\r\n", std::nullopt},
      {"empty input is no value", "-", "", std::nullopt},
      {"no-break and ideographic spaces are trimmed", "-", "\u00a0\u3000title\u3000\u00a0", "title"},
      {"two dashes are literal", "--", "unused", "--"},
      {"a dash after a blank is literal", " -", "unused", " -"},
      {"a dash with more is literal", "-x", "unused", "-x"},
      {"an empty value is literal", "", "unused", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StdinFrom input(c.input);
    Result<std::optional<std::string>> got = stdin_or_value(c.value);
    ASSERT_TRUE(got.ok()) << got.error().report();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(StdinOrValue, InputThatIsNotUtf8FailsAsAStdinRead) {
  testing::StdinFrom input("ab\xff");
  Result<std::optional<std::string>> got = stdin_or_value("-");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "read stdin");
  EXPECT_EQ(got.error().causes(), std::vector<std::string>{"stream did not contain valid UTF-8"});
}

TEST(DropBlankItems, KeepsTheOthersUntrimmedAndInOrder) {
  using Items = std::vector<std::string>;
  const std::pair<Items, Items> cases[] = {
      {{"word", "  ", ""}, {"word"}},
      {{" a ", "\t\n", "b", "\u3000"}, {" a ", "b"}},
      {{"", " "}, {}},
      {{}, {}},
  };
  for (const auto& [items, kept] : cases) EXPECT_EQ(drop_blank_items(items), kept);
}

}  // namespace
}  // namespace orvel::quarin

#include "lib/base/shell_quote.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orvel {
namespace {

TEST(ShellQuote, QuotesAllButPlainWords) {
  struct Case {
    std::string_view text, quoted;
  };
  const Case cases[] = {
      {"c2", "c2"},
      {"eyJwIjoyfQ-_.:/", "eyJwIjoyfQ-_.:/"},
      // An empty text stays one (empty) word instead of vanishing from the line.
      {"", "''"},
      {"a b", "'a b'"},
      // Follow-up commands printed for a new persona.
      {"ops-bot", "ops-bot"},
      {"acme/api", "acme/api"},
      {"/home/a b/id", "'/home/a b/id'"},
      {"/home/o'neil/id", "'/home/o'\\''neil/id'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"`id`;x", "'`id`;x'"},
      {"a=b", "'a=b'"},
      {"~x", "'~x'"},
      {"*", "'*'"},
      {"line\nbreak", "'line\nbreak'"},
      // Bytes beyond ASCII are not letters to a shell in every locale.
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
}

TEST(ShellQuote, SingleQuoteAlwaysQuotes) {
  EXPECT_EQ(shell_single_quote("c2"), "'c2'");
  EXPECT_EQ(shell_single_quote(""), "''");
  EXPECT_EQ(shell_single_quote("''"), "''\\'''\\'''");
}

}  // namespace
}  // namespace orvel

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

// What the program's parser would take for another option, or what the
// printed line would show as U+FFFD, is written so that the pasted command
// carries the value itself.
TEST(ShellOption, AValueTheParserOrTheOutputWouldChangeIsJoinedOrEscaped) {
  struct Case {
    std::string_view value, written;
  };
  const Case cases[] = {
      {"c2", "--cursor c2"},
      {"a b", "--cursor 'a b'"},
      {"", "--cursor ''"},
      {"-x", "--cursor=-x"},
      {"-5", "--cursor=-5"},
      {"--all", "--cursor=--all"},
      {"-a b", "--cursor='-a b'"},
      {"a\tb\nc", "--cursor $'a\\x09b\\x0ac'"},
      {"-\x1b]0;t\x07'\\", "--cursor=$'-\\x1b]0;t\\x07\\'\\\\'"},
      {"\x7f\xc2\x9b\u202e\u2066x\u00e9", "--cursor $'\\x7f\\xc2\\x9b\\xe2\\x80\\xae\\xe2\\x81\\xa6x\u00e9'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_option("--cursor", c.value), c.written) << c.value;
  EXPECT_EQ(shell_option("--cursor", "c2", shell_single_quote), "--cursor 'c2'");
  EXPECT_EQ(shell_option("--cursor", "-c", shell_single_quote), "--cursor='-c'");
}

// A word the parser would take for an option can only follow "--", and
// every option has to come before that.
TEST(ShellArguments, AWordThatReadsAsAnOptionFollowsTheOptionsAndADoubleDash) {
  struct Case {
    std::initializer_list<std::string_view> words;
    std::string_view options, written;
  };
  const Case cases[] = {
      {{"q_1"}, "", "q_1"},
      {{"q_1"}, "--from-seq 4", "q_1 --from-seq 4"},
      {{"a b", "2"}, "", "'a b' 2"},
      {{"-q"}, "", "-- -q"},
      {{"-q"}, "--from-seq 4", "--from-seq 4 -- -q"},
      {{"q", "-5"}, "--down", "--down -- q -5"},
      {{"--help"}, "", "-- --help"},
      {{"-a\nb"}, "", "-- $'-a\\x0ab'"},
      {{""}, "--down", "'' --down"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_arguments(c.words, c.options), c.written) << c.written;
}

}  // namespace
}  // namespace orvel

// The `inbox` command line read into the record its runner takes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/uuid.h"
#include "src/inbox/command.h"
#include "test/support/cli_test_util.h"

namespace orvel::cli {
namespace {

using testing::exit_of;
using testing::parse_line;
using testing::parse_words;
using I = InboxCommand;

// Parses a whole line and returns its inbox record; a line that becomes another command fails the
// test and yields a plain Ls record, so the comparison still runs.
InboxCommand parsed(const std::string& line) {
  Cli cli = testing::cli_of(parse_line(line));
  if (auto* c = std::get_if<InboxCommand>(&cli.command)) return std::move(*c);
  ADD_FAILURE() << "not an inbox command: " << line;
  return InboxCommand{I::Ls{}};
}

// The record that each spelling of the id in the cases below must parse to, whatever its case,
// braces or urn:uuid prefix.
constexpr Uuid kId{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                   0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

TEST(InboxRecords, AcceptedLinesBecomeTheirRecords) {
  struct Case {
    std::string line;
    InboxCommand expected;
  } cases[] = {
      {"inbox ls", {I::Ls{}}},
      {"inbox ls --cursor c2", {I::Ls{.cursor = "c2"}}},
      {"inbox ls --all --max-pages 3", {I::Ls{.all = true, .max_pages = 3}}},
      {"inbox ls --max-pages 4294967295 --all", {I::Ls{.all = true, .max_pages = 4294967295u}}},
      {"inbox read 67E5504410B1426F9247BB680E5FE0C8", {I::Read{kId}}},
      {"inbox read {67e55044-10b1-426f-9247-bb680e5fe0c8}", {I::Read{kId}}},
      {"inbox clear urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", {I::Clear{kId}}},
  };
  // 4294967295 is the largest --max-pages accepted; one more is refused in the next test.
  for (const Case& c : cases) EXPECT_EQ(parsed(c.line), c.expected) << c.line;
  // An empty cursor is the runner's to refuse, with its own words.
  Cli empty = testing::cli_of(parse_words({"orvel", "inbox", "ls", "--cursor", ""}));
  // Built from separate words so the empty argument survives; the parser keeps it as an empty
  // cursor rather than refusing it.
  EXPECT_EQ(std::get<InboxCommand>(empty.command), (InboxCommand{I::Ls{.cursor = ""}}));
}

TEST(InboxRecords, RefusedLinesAreUsageErrors) {
  for (const char* line : {
           "inbox", "inbox ls --max-pages 0 --all", "inbox ls --max-pages -1 --all",
           "inbox ls --max-pages 4294967296 --all", "inbox ls --max-pages x --all",
           "inbox ls --all", "inbox ls --max-pages 5", "inbox ls --all --max-pages 5 --cursor abc",
           "inbox read", "inbox read ..", "inbox read a/b", "inbox clear 67e55044-10b1-426f-9247",
           "inbox read 67e55044-10b1-426f-9247-bb680e5fe0c8 extra",
       }) {
    // Every refusal is a usage error with status 2: --all and --max-pages must come together, a
    // walk takes no --cursor, and an id must be a whole UUID with nothing after it.
    EXPECT_EQ(exit_of(parse_line(line)).status, 2) << line;
  }
}

}  // namespace
}  // namespace orvel::cli

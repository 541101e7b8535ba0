// The `tamsy` command line: what it refuses never reaches a service, and a
// family without its verb shows its help. The parser's answers are read in
// this process; one refusal goes through the real binary against a service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"

namespace orvel::testing {
namespace {

// Joins with single spaces, both for failure traces and to rebuild the expected usage line.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Each case is parsed in this process, and each must exit 2, print nothing to standard output,
// match its first error line and end with the help hint. The sandbox points the binary at a fake
// service with a token, so a refusal that slipped past the parser would show up as a request.
TEST(TamsyCommandLine, RefusalsEndInTheParserBeforeAnyRequest) {
  FakeService service;
  Sandbox sandbox;
  sandbox.use_services(service);
  sandbox.set_env("ORVEL_TOKEN", "tok");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the first line of standard error
  };
  // 18446744073709551616 is one above the largest 64-bit unsigned value, and 4294967296 is one
  // above the 32-bit range the message states. "-1" and "-3" are read as options, which leaves the
  // flag without a value. "\xE9" alone is not valid UTF-8.
  const Case cases[] = {
      {{"tamsy", "connect", "--kb-map", "12k"},
       "error: invalid value '12k' for '--kb-map [<BYTES>]': invalid digit found in string"},
      {{"tamsy", "connect", "--kb-map", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--kb-map [<BYTES>]': number too large "
       "to fit in target type"},
      // A word that starts with "-" is an option, never a value.
      {{"tamsy", "connect", "--kb-map", "-5"}, "error: unexpected argument '-5' found"},
      {{"tamsy", "connect", "--kb-map", "1", "--kb-map", "2"},
       "error: the argument '--kb-map [<BYTES>]' cannot be used multiple times"},
      {{"tamsy", "feed", "--sort", "Top"}, "error: invalid value 'Top' for '--sort <SORT>'"},
      {{"tamsy", "feed", "--cursor", "a", "--cursor", "b"},
       "error: the argument '--cursor <CURSOR>' cannot be used multiple times"},
      {{"tamsy", "source", "add", "p", "--name", "N", "--kind", "Git"},
       "error: invalid value 'Git' for '--kind <KIND>'"},
      {{"tamsy", "quorum", "list", "--page", "4294967296"},
       "error: invalid value '4294967296' for '--page <PAGE>': 4294967296 is not in "
       "0..=4294967295"},
      {{"tamsy", "quorum", "list", "--page", "-1"},
       "error: a value is required for '--page <PAGE>' but none was supplied"},
      {{"tamsy", "quorum", "create", "--mode", "selection", "--prompt", "Q", "--panel-size", "3.0"},
       "error: invalid value '3.0' for '--panel-size <N>': invalid digit found in string"},
      {{"tamsy", "quorum", "create", "--mode", "Selection", "--prompt", "Q"},
       "error: invalid value 'Selection' for '--mode <MODE>'"},
      {{"tamsy", "quorum", "create", "--prompt", "Q"},
       "error: the following required arguments were not provided:"},
      {{"tamsy", "quorum", "edit", "Q1", "--tier", "x"},
       "error: unexpected argument '--tier' found"},
      {{"tamsy", "quorum", "edit"}, "error: the following required arguments were not provided:"},
      {{"tamsy", "quorum", "watch", "Q1", "--from-seq", "x"},
       "error: invalid value 'x' for '--from-seq <N>': invalid digit found in string"},
      {{"tamsy", "quorum", "frob"}, "error: unrecognized subcommand 'frob'"},
      {{"tamsy", "comment", "list", "V1", "--cursor", "c", "--all"},
       "error: the argument '--cursor <CURSOR>' cannot be used with '--all'"},
      {{"tamsy", "comment", "list", "V1", "--all", "--cursor", "c"},
       "error: the argument '--cursor <CURSOR>' cannot be used with '--all'"},
      {{"tamsy", "comment", "list", "V1", "--limit", "-3"},
       "error: a value is required for '--limit <LIMIT>' but none was supplied"},
      {{"tamsy", "comment", "list", "V1", "--sort", "old"},
       "error: invalid value 'old' for '--sort <SORT>'"},
      {{"tamsy", "source", "add", "", "--name", "N"},
       "error: a value is required for '<PATH>' but none was supplied"},
      {{"tamsy", "source", "add", "p", "--name", "caf\xE9"},
       "error: invalid UTF-8 was detected in one or more arguments"},
      {{"tamsy", "source", "add", "./notes"},
       "error: the following required arguments were not provided:"},
      // The display name must not read as a path.
      {{"tamsy", "source", "add", "p", "--name", "a/b"},
       "error: invalid value 'a/b' for '--name <DISPLAY_NAME>': it must not contain '/'"},
      {{"tamsy", "source", "add", "p", "--name=notes\\old"},
       "error: invalid value 'notes\\old' for '--name <DISPLAY_NAME>': it must not contain '\\'"},
      {{"tamsy", "source", "add", "p", "--name", "a", "--name", "b"},
       "error: the argument '--name <DISPLAY_NAME>' cannot be used multiple times"},
      {{"tamsy", "source", "remove", "S1", "--yes", "--yes"},
       "error: the argument '--yes' cannot be used multiple times"},
      {{"tamsy", "source", "list", "S1"}, "error: unexpected argument 'S1' found"},
      {{"tamsy", "source", "show"}, "error: the following required arguments were not provided:"},
      {{"tamsy", "verdict", "show"}, "error: the following required arguments were not provided:"},
  };
  // The trace tags any failure with the arguments that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const OrvelRun run = parse_orvel(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // When standard error has no newline, `find` returns npos and the whole text is compared.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.error) << run.err;
    // Every refusal must end with the parser's hint after a blank line.
    EXPECT_TRUE(run.err.ends_with("\n\nFor more information, try '--help'.\n")) << run.err;
  }
  // The mode's refusal lists every mode, in order, and the program that
  // prints it exits without a request.
  const OrvelRun mode =
      run_orvel(sandbox, {"tamsy", "quorum", "create", "--mode", "Selection", "--prompt", "Q"});
  // This run goes through the real binary, not the in-process parser.
  EXPECT_EQ(mode.status, 2);
  // The list must appear on its own line, with the modes in this order.
  EXPECT_NE(mode.err.find("\n  [possible values: probability, selection, numeric-prediction, "
                          "freeform]\n"),
            std::string::npos);
  // Zero requests proves the binary stopped at parsing, before any client call.
  EXPECT_EQ(service.request_count(), 0u);
}

// A bare family must print exactly its `-h` text, but to standard error and with status 2.
TEST(TamsyCommandLine, FamilyWithoutItsVerbShowsItsHelpAsAUsageError) {
  for (const std::vector<std::string>& family : {std::vector<std::string>{"tamsy"},
                                                 {"tamsy", "verdict"},
                                                 {"tamsy", "quorum"},
                                                 {"tamsy", "comment"},
                                                 {"tamsy", "source"}}) {
    SCOPED_TRACE(joined(family));
    const OrvelRun bare = parse_orvel(family);
    std::vector<std::string> asking = family;
    asking.push_back("-h");
    const OrvelRun help = parse_orvel(asking);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    // Comparing the whole text catches any difference between the two renderings, not just the
    // usage line.
    EXPECT_EQ(bare.err, help.out);
    // The usage line must name the family as typed, for example "Usage: orvel tamsy quorum
    // [OPTIONS] <COMMAND>".
    EXPECT_NE(bare.err.find("Usage: orvel " + joined(family) + " [OPTIONS] <COMMAND>\n"),
              std::string::npos)
        << bare.err;
  }
}

}  // namespace
}  // namespace orvel::testing

// The `persona` command line: what it refuses never reaches the runner, and a
// group without its verb shows its help. The parser's answers are read in
// this process; the real binary shows a refusal and the agent environment.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"

namespace orvel::testing {
namespace {

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  // Words joined by single spaces: {"persona", "token"} gives "persona token", used both in traces
  // and in the expected usage line.
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

/// The first word of each line of the help's "Commands:" block.
std::vector<std::string> listed_verbs(const std::string& help) {
  std::vector<std::string> verbs;
  // The offset 10 is the length of "Commands:\n", so reading starts at the block's first line.
  std::istringstream in(help.substr(help.find("Commands:\n") + 10));
  std::string line;
  // The block ends at the first line not indented by two spaces.
  while (std::getline(in, line) && line.starts_with("  ")) {
    // The verb runs from column 2 to the next space; a line with no space gives npos - 2, which
    // substr clamps to the rest of the line.
    verbs.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return verbs;
}

// A group typed without a verb exits 2 and writes on standard error the same help that -h prints
// on standard output, listing the group's verbs in order.
TEST(PersonaCommandLine, GroupWithoutItsVerbShowsItsHelpAsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> verbs;
  };
  const Case cases[] = {
      {{"persona"},
       {"list", "ensure", "verify", "unarchive", "create", "show", "archive", "token",
        "merge-grants", "browse", "browse-approve", "browse-revoke", "help"}},
      {{"persona", "token"}, {"list", "revoke", "help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Each group is parsed twice, bare and with -h, so the two outputs can be compared.
    const OrvelRun bare = parse_orvel(c.args);
    std::vector<std::string> asking = c.args;
    asking.push_back("-h");
    const OrvelRun help = parse_orvel(asking);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    // The usage error repeats on standard error exactly what -h prints on standard output.
    EXPECT_EQ(bare.err, help.out);
    EXPECT_NE(bare.err.find("Usage: orvel " + joined(c.args) + " [OPTIONS] <COMMAND>\n"),
              std::string::npos)
        << bare.err;
    // The verbs have to match in content and order, help included.
    EXPECT_EQ(listed_verbs(bare.err), c.verbs) << bare.err;
  }
}

TEST(PersonaCommandLine, RefusalsEndInTheParserBeforeTheRunner) {
  FakeService service;
  Sandbox sandbox;
  sandbox.use_services(service);
  // With a token set, a run that stops before any request has been stopped by the parser, not for
  // want of credentials.
  sandbox.set_env("ORVEL_TOKEN", "tok");
  const std::string missing = "error: the following required arguments were not provided:";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the first line of standard error
  };
  // Covers missing arguments, an unknown subcommand, extra positionals, a repeated flag,
  // conflicting flags in both orders, case-sensitive values, numbers that are negative, malformed
  // or too large, a flag without its value, and a lone \xE9 byte, which is not valid UTF-8, in a
  // flag value and in a positional.
  const Case cases[] = {
      {{"persona", "verify", "p"}, missing},
      {{"persona", "browse-approve", "--persona", "bot"}, missing},
      {{"persona", "browse-approve", "C-1"}, missing},
      {{"persona", "unarchive"}, missing},
      {{"persona", "show"}, missing},
      {{"persona", "archive", "--client-operation-id", "op"}, missing},
      {{"persona", "browse-revoke"}, missing},
      {{"persona", "token", "revoke"}, missing},
      {{"persona", "merge-grants", "--grant", "bot"}, missing},
      {{"persona", "token", "mint"}, "error: unrecognized subcommand 'mint'"},
      {{"persona", "show", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"persona", "create", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"persona", "browse", "--no-open", "--no-open"},
       "error: the argument '--no-open' cannot be used multiple times"},
      {{"persona", "list", "--all"}, "error: unexpected argument '--all' found"},
      {{"persona", "create", "--merge-all-current-repos", "--merge-grant", "o/a"},
       "error: the argument '--merge-all-current-repos' cannot be used with '--merge-grant "
       "<MERGE_GRANTS>'"},
      // Either order names the conflict the same way.
      {{"persona", "create", "--merge-grant", "o/a", "--merge-all-current-repos"},
       "error: the argument '--merge-all-current-repos' cannot be used with '--merge-grant "
       "<MERGE_GRANTS>'"},
      {{"persona", "merge-grants", "o/r", "--grant", "a", "--revoke", "a"},
       "error: the argument '--grant <GRANT>' cannot be used with '--revoke <REVOKE>'"},
      {{"persona", "create", "--capability", "merge,tags"},
       "error: invalid value 'merge,tags' for '--capability <CAPABILITIES>'"},
      {{"persona", "merge-grants", "o/r", "--capability", "Merge"},
       "error: invalid value 'Merge' for '--capability <CAPABILITIES>'"},
      {{"persona", "create", "--git-identity", "Global"},
       "error: invalid value 'Global' for '--git-identity <GIT_IDENTITY>'"},
      {{"persona", "ensure", "--harness", "claude-code"},
       "error: invalid value 'claude-code' for '--harness <HARNESS>'"},
      {{"persona", "ensure", "--renew-within-days=-1"},
       "error: invalid value '-1' for '--renew-within-days <RENEW_WITHIN_DAYS>': invalid digit "
       "found in string"},
      {{"persona", "ensure", "--renew-within-days", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--renew-within-days "
       "<RENEW_WITHIN_DAYS>': number too large to fit in target type"},
      {{"persona", "ensure", "--ttl-days", "7d"},
       "error: invalid value '7d' for '--ttl-days <TTL_DAYS>': invalid digit found in string"},
      {{"persona", "ensure", "--ttl-days", "9223372036854775808"},
       "error: invalid value '9223372036854775808' for '--ttl-days <TTL_DAYS>': number too large "
       "to fit in target type"},
      {{"persona", "ensure", "--label"},
       "error: a value is required for '--label <LABEL>' but none was supplied"},
      {{"persona", "create", "--display-name", "caf\xE9"},
       "error: invalid UTF-8 was detected in one or more arguments"},
      {{"persona", "show", "caf\xE9"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const OrvelRun run = parse_orvel(c.args);
    // Every refusal exits 2 and writes nothing on standard output.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Only the first line of standard error is compared with the case; the suffix check below
    // covers its end.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.error) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n\nFor more information, try '--help'.\n")) << run.err;
  }
  // The harness refusal lists every kind, in order, and the program that
  // prints it exits without a request.
  const OrvelRun harness = run_orvel(sandbox, {"persona", "ensure", "--harness", "claude-code"});
  EXPECT_EQ(harness.status, 2);
  // The possible values of --harness are listed in this order, on their own indented line.
  EXPECT_NE(harness.err.find("\n  [possible values: claude, codex, opencode]\n"), std::string::npos);
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(PersonaCommandLine, AgentEnvironmentRefusesOnlyTheOperatorVerbs) {
  FakeService service;
  Sandbox sandbox;
  sandbox.use_services(service);
  sandbox.set_env("ORVEL_AGENT", "bot");
  const std::string refusal = "Error: operator action \xE2\x80\x94 run without ORVEL_AGENT\n";
  // Each operator verb, given the arguments the parser needs, exits 1 with exactly the refusal on
  // standard error while ORVEL_AGENT is set.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"persona", "browse-revoke", "r-1"},
        {"persona", "create"},
        {"persona", "archive", "p-1"},
        {"persona", "merge-grants", "o/r"},
        {"persona", "browse-approve", "C-1", "--persona", "bot"}}) {
    SCOPED_TRACE(joined(args));
    const OrvelRun run = run_orvel(sandbox, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, refusal);
  }
  // The user's own verbs go on to the runner.
  EXPECT_NE(run_orvel(sandbox, {"persona", "list"}).err, refusal);
}

}  // namespace
}  // namespace orvel::testing

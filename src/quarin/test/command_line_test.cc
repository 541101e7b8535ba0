// The `quarin` command line: what it refuses never reaches the board
// service, what it accepts reaches the board runner, and a group without its
// verb shows its help. The parser's answers are read in this process; one
// refusal goes through the real binary against the board.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"

namespace orvel::testing {
namespace {

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

class QuarinCommandLine : public ::testing::Test {
 protected:
  QuarinCommandLine() {
    sandbox_.use_services(service_);
    sandbox_.set_env("ORVEL_TOKEN", "tok");
  }
  OrvelRun run(const std::vector<std::string>& args) { return run_orvel(sandbox_, args); }

  FakeService service_;
  Sandbox sandbox_;
};

TEST_F(QuarinCommandLine, RefusalsEndInTheParserBeforeAnyRequest) {
  const std::vector<std::string> lines[] = {
      {"quarin", "ls", "--limit", "0"},
      {"quarin", "ls", "--limit", "201"},
      {"quarin", "ls", "--limit", "-5"},
      {"quarin", "ls", "--limit=-5"},
      {"quarin", "ls", "--limit", "ten"},
      {"quarin", "ls", "--state", "ready", "--waiting-on-me"},
      {"quarin", "ls", "--waiting-on-me", "--stage", "s"},
      {"quarin", "ls", "--type", "t", "--waiting-on-me"},
      {"quarin", "ls", "--waiting-on-me", "--lane", "ktlo"},
      {"quarin", "ls", "--workstream", "w", "--waiting-on-me"},
      {"quarin", "ls", "--waiting-on-me", "--owner", "o"},
      {"quarin", "ls", "--q", "x", "--waiting-on-me"},
      {"quarin", "ls", "--waiting-on-me", "--mine"},
      {"quarin", "ls", "--unsettled", "--waiting-on-me"},
      {"quarin", "ls", "--tag", "x", "--waiting-on-me"},
      {"quarin", "ls", "--waiting-on-me", "--since", "s"},
      {"quarin", "ls", "--all", "--limit", "10"},
      {"quarin", "ls", "--limit", "10", "--all"},
      {"quarin", "ls", "--all", "--cursor", "c"},
      {"quarin", "ls", "--cursor", "c", "--all"},
      {"quarin", "ls", "--state", "ready", "--state", "blocked"},
      {"quarin", "ls", "--thread-type", "unit"},
      {"quarin", "show"},
      {"quarin", "show", "a", "b"},
      {"quarin", "create", "T", "--goal", "g"},
      {"quarin", "create", "--title", "t"},
      {"quarin", "create", "--title", "t", "--goal", "g", "--acceptance", "x"},
      {"quarin", "create", "--title", "t", "--goal", "g", "--propose-effort", "-1"},
      {"quarin", "create", "--title", "t", "--goal", "g", "--propose-effort", "2147483648"},
      {"quarin", "ws", "create", "--name", "n", "--goal", "g", "--ac", "x"},
      {"quarin", "ws", "create", "--name", "n", "--name", "m", "--goal", "g"},
      {"quarin", "pull", "--ahead", "4294967296"},
      {"quarin", "pull", "--ahead=-1"},
      {"quarin", "loose-ends", "--kind", "home"},
      {"quarin", "loose-ends", "--limit", "10"},
      {"quarin", "loose-ends", "--kind", "Home", "--limit", "10"},
      {"quarin", "loose-ends", "--kind", "complexity ", "--limit", "10"},
      {"quarin", "check", "x", "1.5"},
      {"quarin", "check", "x", "-1"},
      {"quarin", "rank", "x", "-1"},
      {"quarin", "rank", "x", "2147483648"},
      {"quarin", "relate", "x", "Blocks", "y"},
      {"quarin", "relate", "x", "blocks"},
      {"quarin", "park", "x"},
      {"quarin", "settle", "x", "--as-suggested", "--effort", "3"},
      {"quarin", "settle", "x", "--effort", "3", "--as-suggested"},
      {"quarin", "settle", "x", "--as-suggested", "--parent", "p"},
      {"quarin", "settle", "x", "--parent", "p", "--as-suggested"},
      {"quarin", "settle", "x", "--undo", "--as-suggested"},
      {"quarin", "settle", "x", "--as-suggested", "--undo"},
      {"quarin", "settle", "x", "--undo", "--effort", "3"},
      {"quarin", "settle", "x", "--effort", "3", "--undo"},
      {"quarin", "settle", "x", "--undo", "--parent", "p"},
      {"quarin", "settle", "x", "--parent", "p", "--undo"},
      {"quarin", "settle", "x", "--effort", "-2"},
      {"quarin", "settle", "x", "--undo", "--undo"},
      {"quarin", "suggest", "x", "--nickname", "n"},
      {"quarin", "tag", "--name", "t"},
      {"quarin", "tag", "--name", "t", "--thread", "a", "--horizon", "h"},
      {"quarin", "untag", "--workstream", "w", "--name", "t", "--horizon", "h"},
      {"quarin", "tag", "t", "--thread", "a"},
      {"quarin", "handoff", "x", "--capsule", "-x"},
      {"quarin", "handoff", "x"},
      {"quarin", "import", "--wait"},
      {"quarin", "horizon", "path", "q", "--view", "FULL"},
      {"quarin", "horizon", "create", "--name", "n"},
      {"quarin", "horizon", "ls", "extra"},
      {"quarin", "focus", "extra"},
      {"quarin", "frob"},
  };
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(joined(args));
    const OrvelRun r = parse_orvel(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  // The program that prints a refusal exits with it, without a request.
  const OrvelRun r = run(lines[0]);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, parse_orvel(lines[0]).err);
  EXPECT_EQ(service_.request_count(), 0u);
}

// A refused value set lists its names in order, never an alias.
TEST_F(QuarinCommandLine, RefusedKindsListTheNames) {
  struct Case {
    std::vector<std::string> args;
    const char* listing;
  };
  const Case cases[] = {
      {{"quarin", "loose-ends", "--kind", "Home", "--limit", "1"},
       "\n  [possible values: complexity, home, decompose, plan, unplanned, orphaned, all]\n"},
      {{"quarin", "relate", "x", "Blocks", "y"},
       "\n  [possible values: blocked_by, blocks, duplicates, relates_to]\n"},
      {{"quarin", "unrelate", "x", "blocked", "y"},
       "\n  [possible values: blocked_by, blocks, duplicates, relates_to]\n"},
      {{"quarin", "horizon", "path", "q", "--view", "FULL"}, "\n  [possible values: next, full]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const OrvelRun r = parse_orvel(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.listing), std::string::npos) << r.err;
  }
}

TEST_F(QuarinCommandLine, GroupWithoutItsVerbShowsItsHelpAsAUsageError) {
  for (const std::vector<std::string>& group : {std::vector<std::string>{"quarin"},
                                                {"quarin", "ws"},
                                                {"quarin", "horizon"}}) {
    SCOPED_TRACE(joined(group));
    const OrvelRun bare = parse_orvel(group);
    std::vector<std::string> asking = group;
    asking.push_back("-h");
    const OrvelRun help = parse_orvel(asking);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err, help.out);
    EXPECT_NE(bare.err.find("Usage: orvel " + joined(group) + " [OPTIONS] <COMMAND>\n"),
              std::string::npos)
        << bare.err;
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

}  // namespace
}  // namespace orvel::testing

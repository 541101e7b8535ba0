// The program from start to exit status, through the real binary; the
// answers that end in the command-line reading are read in this process.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"

namespace orvel::testing {
namespace {

// The version must go to standard output as one line, starting with the release and ending with
// the commit in parentheses, with the error stream empty.
TEST(Driver, VersionNamesReleaseAndBuildCommit) {
  Sandbox sandbox;
  OrvelRun run = run_orvel(sandbox, {"--version"});
  EXPECT_EQ(run.status, 0);
  // The commit is 12 hexadecimal digits, or "unknown" outside a checkout.
  const std::string prefix = "orvel 0.11.7 (";
  // `rfind(prefix, 0)` can only match at position 0, so it returns 0 exactly when the output
  // starts with the prefix.
  ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
  ASSERT_TRUE(run.out.ends_with(")\n")) << run.out;
  // The commit is whatever lies between the 14-character prefix and the closing ")\n". For
  // example, a 28-character line yields 28 - 14 - 2 = 12 characters from position 14. Because the
  // prefix ends in "(" and the tail starts with ")", they cannot overlap, so the length cannot
  // underflow.
  const std::string commit = run.out.substr(prefix.size(), run.out.size() - prefix.size() - 2);
  // Only lowercase hexadecimal digits are accepted.
  EXPECT_TRUE(commit == "unknown" ||
              (commit.size() == 12 && commit.find_first_not_of("0123456789abcdef") == std::string::npos))
      << commit;
  EXPECT_EQ(run.err, "");
}

TEST(Driver, MovedCodeReviewCommandsAreRefusedBeforeParsing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exact, or empty to check only the status
  };
  // The four moved commands are refused with status 1 and a fixed message, even when followed by
  // further words or `--help`. A bare `tdrl`, a differently cased name, or a longer name falls
  // through to a usage error with status 2.
  const Case cases[] = {
      {{"tdrl", "auth"}, 1, "Error: `orvel tdrl auth` moved to `orvel auth`\n"},
      {{"tdrl", "persona", "--help"}, 1, "Error: `orvel tdrl persona` moved to `orvel persona`\n"},
      {{"tdrl", "token"}, 1, "Error: `orvel tdrl token` moved to `orvel token`\n"},
      {{"tdrl", "skills", "x"}, 1, "Error: `orvel tdrl skills` moved to `orvel skills`\n"},
      {{"tdrl"}, 2, ""},
      {{"tdrl", "Auth"}, 2, ""},
      {{"tdrl", "authx"}, 2, ""},
  };
  for (const Case& c : cases) {
    OrvelRun run = parse_orvel(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_EQ(run.out, "");
    // An empty expected message means the text is left unchecked and only the status is compared.
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
  }
  // The program that refuses one exits with it.
  Sandbox sandbox;
  // The first case is run again through the real binary, to show that the refusal's status and
  // message reach the exit.
  OrvelRun run = run_orvel(sandbox, cases[0].args);
  EXPECT_EQ(run.status, cases[0].status);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, cases[0].err);
}

TEST(Driver, UsageErrorsAndHelpEndInTheParser) {
  Sandbox sandbox;
  // With no arguments, the usage text goes to the error stream with status 2. `--help` instead
  // prints it to standard output and exits with status 0.
  OrvelRun bare = run_orvel(sandbox, {});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Usage: orvel"), std::string::npos) << bare.err;

  OrvelRun help = run_orvel(sandbox, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: orvel"), std::string::npos);
  EXPECT_EQ(help.err, "");

  // This list covers an extra word, an option given to the wrong group, a missing shell, an
  // unknown shell, and a group with no command. Each case must fail with status 2, print nothing
  // to standard output, and print something to the error stream.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"whoami", "extra"}, {"auth", "--version"}, {"completion"},
        {"completion", "tcsh"}, {"team"}}) {
    OrvelRun run = parse_orvel(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_FALSE(run.err.empty()) << args[0];
  }
}

TEST(Driver, AgentEnvironmentRefusesOperatorActionsBeforeAnyHandler) {
  FakeService service;
  Sandbox sandbox;
  sandbox.use_services(service);
  sandbox.set_env("ORVEL_AGENT", "bot");
  const std::string refusal = "Error: operator action \xE2\x80\x94 run without ORVEL_AGENT\n";
  // Adding `--json` does not get past the refusal.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"team", "list"}, {"--json", "team", "list"}, {"auth", "login"},
        {"tamsy", "connect"}}) {
    OrvelRun run = run_orvel(sandbox, args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err, refusal) << args[0];
  }

  // A present but empty token is not in force; a real one switches the agent off.
  sandbox.set_env("ORVEL_TOKEN", "");
  EXPECT_EQ(run_orvel(sandbox, {"team", "list"}).err, refusal);
  sandbox.set_env("ORVEL_TOKEN", "tok");
  // This only checks that the refusal is gone, not that the command succeeds.
  EXPECT_NE(run_orvel(sandbox, {"team", "list"}).err, refusal);
}

TEST(Driver, UsageTextsNameTheFileTheProgramWasStartedAs) {
  Sandbox sandbox;
  const std::filesystem::path link = sandbox.root() / "ov";
  std::filesystem::create_symlink(ORVEL_BINARY, link);
  ProcessRequest proc;
  proc.argv = {link.string()};
  proc.env = sandbox.env();
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  auto run = run_process(proc);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 2);
  EXPECT_NE(run->err.find("Usage: ov "), std::string::npos) << run->err;

  // The version line names the program itself, whatever the file is called.
  proc.argv.push_back("--version");
  // The same request is run again through the link, this time with `--version` appended.
  run = run_process(proc);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out.rfind("orvel 0.11.7 (", 0), 0u) << run->out;
}

}  // namespace
}  // namespace orvel::testing

// `orvel completion <shell>` through the real binary: what reaches standard
// output, under which name, and what happens when nobody reads it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/base/subprocess.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

// `script` under a bash that reads no start-up files, in the sandbox's
// environment, with `arg` as $1; both output streams are kept.
Result<ProcessOutput> run_bash(const Sandbox& sandbox, std::string script, std::string arg) {
  ProcessRequest proc;
  proc.argv = {"/bin/bash", "--norc", "--noprofile", "-c", std::move(script), "bash",
               std::move(arg)};
  proc.env = sandbox.env();
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  return run_process(proc);
}

TEST(Completion, EveryShellGetsAScriptWithoutHiddenCommands) {
  Sandbox sandbox;
  for (const char* shell : {"bash", "elvish", "fish", "powershell", "zsh"}) {
    SCOPED_TRACE(shell);
    const OrvelRun run = run_orvel(sandbox, {"completion", shell});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("setup-git"), std::string::npos);
    EXPECT_EQ(run.out.find("git-ssh"), std::string::npos);
  }
}

// Started through a link under another name, the script completes that name,
// and bash offers the commands for it.
TEST(Completion, ScriptsCompleteTheNameTheProgramWasStartedAs) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  Sandbox sandbox;
  const std::filesystem::path link = sandbox.root() / "ov";
  std::filesystem::create_symlink(ORVEL_BINARY, link);

  auto run = run_bash(sandbox,
                      "source <(\"$1\" completion bash) || exit 9\n"
                      "complete -p ov >/dev/null || exit 8\n"
                      "COMP_WORDS=(ov au); COMP_CWORD=1\n"
                      "_ov\n"
                      "printf '%s\\n' \"${COMPREPLY[@]}\"\n",
                      link.string());
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->out, "auth\n");
}

// Options a group gains reach the script with it.
TEST(Completion, BashCompletesABoardOption) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  Sandbox sandbox;
  auto run = run_bash(sandbox,
                      "source <(\"$1\" completion bash) || exit 9\n"
                      "COMP_WORDS=(orvel quarin ls --waiting-o); COMP_CWORD=3\n"
                      "_orvel\n"
                      "printf '%s\\n' \"${COMPREPLY[@]}\"\n",
                      ORVEL_BINARY);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->out, "--waiting-on-me\n");
}

// The zsh script is larger than a pipe's buffer, so the write is still going
// on when the reader has gone: the program must end with an error status of
// its own rather than be killed by the signal, and say nothing about it: the
// reader left because it had what it wanted.
TEST(Completion, AClosedOutputEndsWithAnErrorStatusQuietly) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  Sandbox sandbox;
  auto run = run_bash(sandbox, "\"$1\" completion zsh | true; echo \"${PIPESTATUS[0]}\"",
                      ORVEL_BINARY);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "1\n") << run->err;
  EXPECT_EQ(run->err, "");

  // `head -1` in bash's own words (the sandbox's PATH has no head): one
  // line read, then the reader leaves.
  auto head = run_bash(sandbox,
                       "\"$1\" completion zsh | { IFS= read -r line; printf '%s\\n' \"$line\"; }",
                       ORVEL_BINARY);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->exit_code, 0);
  EXPECT_EQ(head->out, "#compdef orvel\n");
  EXPECT_EQ(head->err, "");
}

}  // namespace
}  // namespace orvel::testing

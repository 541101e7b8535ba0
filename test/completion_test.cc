// `orvel completion <shell>` through the real binary: what reaches standard
// output, under which name, and what happens when nobody reads it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/base/shell_quote.h"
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

// What bash's completion function offers for `line`, the cursor at its end
// (a trailing blank starts a new, empty word), one word a line.
std::string bash_offers(const Sandbox& sandbox, const std::string& line) {
  auto run = run_bash(sandbox,
                      "source <(\"$1\" completion bash) || exit 9\n"
                      "line=" + shell_single_quote(line) + "\n"
                      "read -r -a COMP_WORDS <<< \"$line\"\n"
                      "[[ $line == *' ' ]] && COMP_WORDS+=('')\n"
                      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                      "_orvel\n"
                      "printf '%s\\n' \"${COMPREPLY[@]}\"\n",
                      ORVEL_BINARY);
  EXPECT_TRUE(run.ok());
  if (!run.ok()) return "";
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->err, "");
  return run->out == "\n" ? "" : run->out;
}

// `help` takes the words of a command below the group it is typed in, so
// after it bash offers that group's commands, level by level, as it does
// without `help`; a word that names no command leads nowhere.
TEST(Completion, BashCompletesTheCommandsAfterHelp) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  Sandbox sandbox;
  const std::string top = bash_offers(sandbox, "orvel ");
  const std::string tamsy = bash_offers(sandbox, "orvel tamsy ");
  ASSERT_NE(top.find("tamsy\n"), std::string::npos) << top;
  ASSERT_NE(tamsy.find("quorum\n"), std::string::npos) << tamsy;

  struct Case {
    const char* line;
    std::string offered;
  };
  const Case cases[] = {
      {"orvel help ", top},
      {"orvel --json help ", top},
      {"orvel help tamsy ", tamsy},
      {"orvel tamsy help ", tamsy},
      {"orvel help ta", "tamsy\n"},
      {"orvel help tamsy quorum ", bash_offers(sandbox, "orvel tamsy quorum ")},
      // A command without sub-commands: nothing more, not even its options.
      {"orvel help auth login ", ""},
      {"orvel help auth login --", ""},
      {"orvel help nothing ", ""},
      {"orvel help nothing tamsy ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bash_offers(sandbox, c.line), c.offered);
  }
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

// What every script must and must not contain, checked on the text: this is
// the only check the PowerShell script gets, since no PowerShell is at hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>

#include "src/app/root.h"
#include "src/cli/completion/run_completion.h"
#include "src/cli/completion/test/fixture_tree.h"

namespace orvel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr Shell kShells[] = {Shell::kBash, Shell::kElvish, Shell::kFish, Shell::kPowershell,
                             Shell::kZsh};

std::string script(Shell shell, const Command& root, std::string_view name) {
  std::ostringstream out;
  run_completion(shell, root, name, out);
  return out.str();
}

// How each script hands its completer to the shell for the command `name`.
std::string registration(Shell shell, const std::string& name) {
  switch (shell) {
    case Shell::kBash:
      return "complete -F _" + name + " -o nosort -o bashdefault -o default '" + name + "'";
    case Shell::kElvish:
      return "set edit:completion:arg-completer['" + name + "'] = ";
    case Shell::kFish:
      return "complete -c '" + name + "' -n ";
    case Shell::kPowershell:
      return "Register-ArgumentCompleter -Native -CommandName '" + name + "' ";
    case Shell::kZsh:
      return "#compdef " + name + "\n";
  }
  return "";
}

std::string shell_name(Shell shell) { return value_name(shell); }

TEST(CompletionScripts, RegisterForTheProgramNameTheyAreGivenOnly) {
  const Command root = build_root_command();
  for (Shell shell : kShells) {
    SCOPED_TRACE(shell_name(shell));
    const std::string plain = script(shell, root, "orvel");
    EXPECT_THAT(plain, HasSubstr(registration(shell, "orvel")));

    const std::string renamed = script(shell, root, "orv2");
    EXPECT_THAT(renamed, HasSubstr(registration(shell, "orv2")));
    EXPECT_THAT(renamed, Not(HasSubstr(registration(shell, "orvel"))));
  }
}

TEST(CompletionScripts, OfferTheVisibleAuthVerbsButNotGitSsh) {
  const Command root = build_root_command();
  for (Shell shell : kShells) {
    SCOPED_TRACE(shell_name(shell));
    const std::string text = script(shell, root, "orvel");
    EXPECT_THAT(text, HasSubstr("git-cert"));
    EXPECT_THAT(text, HasSubstr("setup-git"));
    EXPECT_THAT(text, Not(HasSubstr("git-ssh")));
    EXPECT_THAT(text, Not(HasSubstr("git_ssh")));
  }
}

// Every hidden argument of the real tree whose long name no visible argument
// shares must be absent from every script.
void collect_hidden(const Command& cmd, std::set<std::string>& hidden,
                    std::set<std::string>& visible) {
  for (const Arg& arg : cmd.args) {
    if (arg.long_name.empty()) continue;
    (arg.hidden || cmd.hidden ? hidden : visible).insert(arg.long_name);
  }
  for (const Command& sub : cmd.subcommands) collect_hidden(sub, hidden, visible);
}

// Whether `text` names the option `--name` as a whole word, in the bare form
// or in fish's `-l 'name'`.
bool names_option(const std::string& text, const std::string& name) {
  if (text.find("-l '" + name + "'") != std::string::npos) return true;
  const std::string dashed = "--" + name;
  for (std::size_t at = text.find(dashed); at != std::string::npos;
       at = text.find(dashed, at + 1)) {
    const std::size_t end = at + dashed.size();
    const char next = end < text.size() ? text[end] : ' ';
    const bool word = std::isalnum(static_cast<unsigned char>(next)) || next == '-' ||
                      next == '_';
    if (!word) return true;
  }
  return false;
}

TEST(CompletionScripts, LeaveOutEveryHiddenArgumentOfTheRealTree) {
  const Command root = build_root_command();
  std::set<std::string> hidden, visible;
  collect_hidden(root, hidden, visible);
  ASSERT_FALSE(hidden.empty());
  for (Shell shell : kShells) {
    SCOPED_TRACE(shell_name(shell));
    const std::string text = script(shell, root, "orvel");
    for (const std::string& name : hidden) {
      if (visible.count(name) == 0) {
        EXPECT_FALSE(names_option(text, name)) << name;
      }
    }
  }
}

TEST(CompletionScripts, LeaveOutHiddenItemsAndAliasesOfValues) {
  const Command root = completion_test::fixture_tree();
  for (Shell shell : kShells) {
    SCOPED_TRACE(shell_name(shell));
    const std::string text = script(shell, root, "orvel");
    ASSERT_FALSE(text.empty());
    for (const char* absent : {"ghost", "inner", "secret-knob", "git-ssh", "cmt", "lvl",
                               "newest", "Internal SSH helper", "Not for users"}) {
      EXPECT_THAT(text, Not(HasSubstr(absent)));
    }
    // Fish names options without their dashes.
    for (const char* present : {"scope", "level", "json", "top", "new", "elvish"}) {
      EXPECT_THAT(text, HasSubstr(present));
    }
  }
}

TEST(CompletionScripts, CarryHelpWhereTheShellShowsDescriptions) {
  const Command root = completion_test::fixture_tree();
  for (Shell shell : {Shell::kElvish, Shell::kFish, Shell::kPowershell, Shell::kZsh}) {
    SCOPED_TRACE(shell_name(shell));
    const std::string text = script(shell, root, "orvel");
    EXPECT_THAT(text, HasSubstr("Most votes first"));  // a value's help
    EXPECT_THAT(text, HasSubstr("Work with comments"));  // a command's about
    EXPECT_THAT(text, HasSubstr("Where to install"));  // an option's help
  }
}

TEST(CompletionScripts, QuoteTheProgramNameInPowerShell) {
  const std::string text = script(Shell::kPowershell, completion_test::fixture_tree(),
                                  "it's\xE2\x80\x99s");
  EXPECT_THAT(text, HasSubstr("-CommandName 'it''s\xE2\x80\x99\xE2\x80\x99s' "));
}

// A write that fails (a closed pipe, a full disk) must come back to the
// caller as a failed stream, not as a crash, so the program can exit non-zero.
TEST(CompletionScripts, FailedWriteLeavesTheStreamFailed) {
  struct RefusingBuffer : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
  } buffer;
  std::ostream out(&buffer);
  for (Shell shell : kShells) {
    SCOPED_TRACE(shell_name(shell));
    out.clear();
    run_completion(shell, completion_test::fixture_tree(), "orvel", out);
    EXPECT_TRUE(out.fail());
  }
}

}  // namespace
}  // namespace orvel::cli

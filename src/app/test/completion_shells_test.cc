// The scripts loaded into the real shells and asked for completions, the way
// a user's shell would ask. A shell that is not installed skips its tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/subprocess.h"
#include "src/app/root.h"
#include "src/cli/completion/run_completion.h"
#include "src/cli/completion/test/fixture_tree.h"
#include "test/support/on_path.h"

namespace orvel::cli {
namespace {

namespace fs = std::filesystem;
using orvel::testing::find_on_path;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// Splits on '\n' with `getline`, which yields no empty element after a final newline. Empty text
// gives an empty vector, and the text "\n" gives `{""}`.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // A pseudo-terminal ends lines with "\r\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The first field of each line: fish prints "candidate<TAB>description".
std::vector<std::string> candidates(const std::string& text) {
  std::vector<std::string> out;
  // Without a tab, `find` gives `npos` and `substr` keeps the whole line.
  for (const std::string& line : lines(text)) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

// A shell run inside a temporary HOME, so that no shell reads or writes the
// user's own configuration or history.
class ShellTest : public ::testing::Test {
 protected:
  // `mkdtemp` replaces the XXXXXX in the buffer in place, so `tmpl` then holds the name of the
  // directory it created; a null return fails the test before any shell runs.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvel-completion-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The `error_code` overload keeps a failed removal from throwing out of `TearDown`.
    fs::remove_all(home_, ec);
  }

  // Writes the script for `shell` and returns its path.
  std::string write_script(Shell shell, const Command& root, std::string_view name) {
    std::ostringstream text;
    run_completion(shell, root, name, text);
    // The counter gives every script in one test its own file: script-1, script-2 and so on.
    const fs::path path = home_ / ("script-" + std::to_string(++scripts_));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any shell reads it.
    std::ofstream(path) << text.str();
    return path.string();
  }

  // HOME, ZDOTDIR and every XDG directory point at the temporary directory, and standard input is
  // null, so a shell that waits for input sees end of file. If the process cannot be run, the
  // failure is recorded and an empty output is returned, so the caller's checks fail instead of
  // crashing.
  ProcessOutput run(std::vector<std::string> argv) {
    ProcessRequest process;
    process.argv = std::move(argv);
    for (const char* var : {"HOME", "ZDOTDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                            "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      process.env.emplace_back(var, home_.string());
    }
    process.cwd = home_.string();
    process.stdin_mode = StdinMode::Null;
    process.stdout_mode = OutputMode::Capture;
    process.stderr_mode = OutputMode::Capture;
    Result<ProcessOutput> out = run_process(process);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().report());
    return out.ok() ? *std::move(out) : ProcessOutput{};
  }

  fs::path home_;
  int scripts_ = 0;
};

class BashTest : public ShellTest {
 protected:
  void SetUp() override {
    bash_ = find_on_path("bash");
    // Skipping before `ShellTest::SetUp` means no temporary directory is made when the shell is
    // missing.
    if (bash_.empty()) GTEST_SKIP() << "bash is not installed";
    ShellTest::SetUp();
  }

  // What `_orvel` offers for `line`, the cursor at its end (a trailing blank
  // starts a new, empty word).
  std::vector<std::string> complete(const std::string& script, const std::string& line) {
    // `bash -c` takes "bash" as $0, the script as $1 and the line as $2. `read -a` splits the line
    // into COMP_WORDS, and a trailing blank adds an empty word. For "orvel auth " the words are
    // (orvel auth '') and COMP_CWORD is 2. The function is then called directly and COMPREPLY is
    // printed one entry per line.
    const ProcessOutput out = run({bash_, "--norc", "--noprofile", "-c",
                                   "source \"$1\"\n"
                                   "read -r -a COMP_WORDS <<< \"$2\"\n"
                                   "[[ $2 == *' ' ]] && COMP_WORDS+=('')\n"
                                   "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                                   "COMP_LINE=$2; COMP_POINT=${#2}\n"
                                   "_orvel\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"\n",
                                   "bash", script, line});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    std::vector<std::string> words = lines(out.out);
    // With an empty COMPREPLY, bash's `printf` still applies its format once and prints a lone
    // newline, so `{""}` means nothing was offered.
    if (words == std::vector<std::string>{""}) words.clear();
    return words;
  }

  std::string bash_;
};

TEST_F(BashTest, RealTreeLoadsAndCompletesTopLevelCommands) {
  const std::string script = write_script(Shell::kBash, build_root_command(), "orvel");
  const ProcessOutput load =
      run({bash_, "--norc", "--noprofile", "-c", "source \"$1\" && complete -p orvel", "bash",
           script});
  EXPECT_EQ(load.exit_code, 0) << load.err;
  EXPECT_EQ(load.err, "");
  // `complete -p` prints the registration the script made, which must name `_orvel` as the
  // function for `orvel`.
  EXPECT_THAT(load.out, HasSubstr("-F _orvel orvel"));

  EXPECT_THAT(complete(script, "orvel au"), ElementsAre("auth"));
  const std::vector<std::string> auth = complete(script, "orvel auth ");
  EXPECT_THAT(auth, Contains("git-cert"));
  EXPECT_THAT(auth, Not(Contains("git-ssh")));
}

// An empty `expected` means the shell must offer nothing at all.
struct Case {
  const char* line;
  std::vector<std::string> expected;
};

// `help` takes the words of a command below the group it is typed in: after
// it every shell offers that group's commands, level by level, and nothing
// else (no options, no file names); a word that names no command leads
// nowhere. The cursor is at the end of each line.
const std::vector<Case>& help_cases() {
  // In the fixture tree the top-level commands are auth, comment, completion and help. "c" after
  // `help` is taken as comment, the same way "orvel c list" walks into comment below. `auth login`
  // has no commands under it, so nothing is offered there, even after "--".
  static const std::vector<Case> cases = {
      {"orvel help ", {"auth", "comment", "completion", "help"}},
      {"orvel --json help ", {"auth", "comment", "completion", "help"}},
      {"orvel help help ", {"auth", "comment", "completion", "help"}},
      {"orvel help comment ", {"list", "help"}},
      {"orvel comment help ", {"list", "help"}},
      {"orvel help c ", {"list", "help"}},
      {"orvel help auth login ", {}},
      {"orvel help auth login --", {}},
      {"orvel help nothing ", {}},
      {"orvel help nothing auth ", {}},
  };
  return cases;
}

TEST_F(BashTest, WalksTheTreeAndOffersValues) {
  const std::string script = write_script(Shell::kBash, completion_test::fixture_tree(), "orvel");
  // Checked with `ElementsAreArray`, so the order the script offers candidates in counts as well.
  const Case cases[] = {
      {"orvel c", {"comment", "completion"}},
      // A visible alias leads to its command; a value set offers names only.
      {"orvel c list --sort ", {"top", "new"}},
      {"orvel comment list -s n", {"new"}},
      // "--sort=" and "--sort=t" as bash splits them at the "=".
      {"orvel comment list --sort =", {"top", "new"}},
      {"orvel comment list --sort = t", {"top"}},
      {"orvel comment list --sort = top -s ", {"top", "new"}},
      // A global flag before the sub-command does not stop the walk.
      {"orvel --json comment ", {"list", "help"}},
      // An option's value is not taken for a sub-command name.
      {"orvel comment list --level comment --sort ", {"top", "new"}},
      {"orvel completion ", {"bash", "elvish", "fish"}},
      // A free value: nothing, so bash falls back to file names.
      {"orvel auth git-cert --persona ", {}},
      {"orvel auth git-cert --per", {"--persona"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(complete(script, c.line), ElementsAreArray(c.expected));
  }
  // A hidden command's sub-commands stay out of reach even when its name is typed.
  EXPECT_THAT(complete(script, "orvel ghost "), Not(Contains("inner")));
  EXPECT_THAT(complete(script, "orvel auth "), Not(Contains("git-ssh")));
}

TEST_F(BashTest, OffersCommandNamesAfterHelp) {
  const std::string script = write_script(Shell::kBash, completion_test::fixture_tree(), "orvel");
  for (const Case& c : help_cases()) {
    SCOPED_TRACE(c.line);
    // Unordered here, since the help walk promises only which names are offered.
    EXPECT_THAT(complete(script, c.line), UnorderedElementsAreArray(c.expected));
  }
}

TEST_F(BashTest, OffersVisibleOptionsWithGlobalOnesEverywhere) {
  const std::string script = write_script(Shell::kBash, completion_test::fixture_tree(), "orvel");
  const std::vector<std::string> options = complete(script, "orvel comment list --");
  EXPECT_THAT(options, Contains("--sort"));
  EXPECT_THAT(options, Contains("--level"));
  EXPECT_THAT(options, Contains("--scope"));
  EXPECT_THAT(options, Contains("--json"));
  EXPECT_THAT(options, Contains("--help"));
  // Neither the hidden option nor the alias `--lvl` may be offered.
  EXPECT_THAT(options, Not(Contains("--secret-knob")));
  EXPECT_THAT(options, Not(Contains("--lvl")));
}

// The bash function name replaces each character outside letters and digits with an underscore:
// "it's a $(tool)" becomes "_it_s_a___tool_". The `\$` keeps bash from running `$(tool)` while it
// looks the name up.
TEST_F(BashTest, ProgramNameNeedingQuotesStillLoads) {
  const std::string script =
      write_script(Shell::kBash, completion_test::fixture_tree(), "it's a $(tool)");
  const ProcessOutput out = run({bash_, "--norc", "--noprofile", "-c",
                                 "source \"$1\" && complete -p \"it's a \\$(tool)\"", "bash",
                                 script});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_THAT(out.out, HasSubstr("-F _it_s_a___tool_ "));
}

class FishTest : public ShellTest {
 protected:
  void SetUp() override {
    fish_ = find_on_path("fish");
    if (fish_.empty()) GTEST_SKIP() << "fish is not installed";
    ShellTest::SetUp();
  }

  // The lines `complete -C` prints for `line`: "candidate<TAB>description".
  std::string complete(const std::string& script, const std::string& line) {
    // `and` runs `complete -C` only if `source` succeeded; the script and the line reach fish as
    // $argv[1] and $argv[2].
    const ProcessOutput out = run({fish_, "--no-config", "-c",
                                   "source $argv[1]; and complete -C $argv[2]", script, line});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    return out.out;
  }

  std::string fish_;
};

TEST_F(FishTest, RealTreeLoadsAndCompletesTopLevelCommands) {
  const std::string script = write_script(Shell::kFish, build_root_command(), "orvel");
  EXPECT_THAT(candidates(complete(script, "orvel au")), ElementsAre("auth"));
  const std::vector<std::string> auth = candidates(complete(script, "orvel auth "));
  EXPECT_THAT(auth, Contains("git-cert"));
  EXPECT_THAT(auth, Not(Contains("git-ssh")));
}

TEST_F(FishTest, WalksTheTreeAndOffersValuesWithHelp) {
  const std::string script = write_script(Shell::kFish, completion_test::fixture_tree(), "orvel");
  // Fish adds "<TAB>description" only where the value has help, so "new", which has none, is
  // printed bare.
  EXPECT_THAT(lines(complete(script, "orvel c list --sort ")),
              ElementsAre("top\tMost votes first", "new"));
  // Only the visible verbs, in the tree's order; the hidden git-ssh is left out.
  EXPECT_THAT(candidates(complete(script, "orvel auth ")),
              ElementsAre("login", "git-cert", "help"));
  EXPECT_THAT(candidates(complete(script, "orvel completion ")),
              ElementsAre("bash", "elvish", "fish"));
  EXPECT_THAT(candidates(complete(script, "orvel --json comment list --level comment --sort ")),
              ElementsAre("top", "new"));

  const std::vector<std::string> options = lines(complete(script, "orvel comment list --"));
  EXPECT_THAT(options, Contains("--sort\tSort order"));
  EXPECT_THAT(options, Contains("--scope\tWhere to install"));
  EXPECT_THAT(options, Contains("--json\tEmit JSON"));
  EXPECT_THAT(options, Not(Contains(HasSubstr("secret-knob"))));
}

TEST_F(FishTest, OffersCommandNamesAfterHelp) {
  const std::string script = write_script(Shell::kFish, completion_test::fixture_tree(), "orvel");
  for (const Case& c : help_cases()) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(candidates(complete(script, c.line)), UnorderedElementsAreArray(c.expected));
  }
}

TEST_F(FishTest, ProgramNameNeedingQuotesStillLoads) {
  const std::string script =
      write_script(Shell::kFish, completion_test::fixture_tree(), "my tool");
  // The line quotes the program name the way a user would type it.
  EXPECT_THAT(candidates(complete(script, "'my tool' comm")), ElementsAre("comment"));
}

// Drives an interactive zsh on a pseudo-terminal: loads the completion
// system and the script, types the line and a tab, and prints each match the
// completion functions hand to compadd, one per line.
constexpr const char* kZshHarness = R"zsh(
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z 'PROMPT= ; RPROMPT='
# Only the completion functions the scripts use, and a dump kept between
# runs: scanning the whole of $fpath takes seconds.
zpty -w z 'fpath=(${(M)fpath:#*/(Completion|Completion/Base|Misc)}); autoload -U compinit'
zpty -w z "compinit -u -C -d ${(q)3}"
zpty -w z "source ${(q)1}"
zpty -w z 'bindkey "^I" complete-word'
zpty -w z 'mark () { echo -E - "@@mark@@" }; compprefuncs=( mark ); comppostfuncs=( mark exit )'
zpty -w z 'compadd () { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; local h; for h in $hits; do echo -E - "match:$h"; done }'
# Wait for what the command prints, not for its echo, before typing: text
# typed while the shell is still busy may be thrown away.
zpty -w z 'echo ready$((6 * 7))'
zpty -r z line '*ready42*'
zpty -n -w z "$2"$'\t'
# It ends by exec, never by exit: on exit zpty sends SIGHUP to the group of
# the shell it started, which has often ended and been reaped by then (its
# `exit` above), and whose id may then be another process's group. Once this
# shell is replaced, its terminal's closing hangs up only what is left of its
# own session.
integer marks=0
while zpty -r z line; do
  line=${line//[$'\r\n']/}
  case $line in
    *@@mark@@*) (( ++marks == 2 )) && exec /bin/sh -c 'exit 0' ;;
    match:*) (( marks == 1 )) && print -r -- ${line#match:} ;;
  esac
done
exec /bin/sh -c 'exit 3'
)zsh";

// The harness file is written once per test, and each `complete` call passes it the script as $1,
// the line as $2 and the dump path as $3. Matches count only between the first and the second
// "@@mark@@": the pre- and post-completion hooks each print one. The harness ends with 0 after the
// second mark, and with 3 if the terminal closes first. Its `compadd` wrapper lets calls that
// carry -O, -A or -D through unchanged, since they only collect matches; all other calls have
// their matches gathered and printed.
class ZshTest : public ShellTest {
 protected:
  void SetUp() override {
    zsh_ = find_on_path("zsh");
    if (zsh_.empty()) GTEST_SKIP() << "zsh is not installed";
    ShellTest::SetUp();
    std::ofstream(home_ / "harness.zsh") << kZshHarness;
  }

  std::vector<std::string> complete(const std::string& script, const std::string& line) {
    const ProcessOutput out =
        run({"timeout", "60", zsh_, "-f", (home_ / "harness.zsh").string(), script, line,
             (home_ / "zcompdump").string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return lines(out.out);
  }

  std::string zsh_;
};

TEST_F(ZshTest, CompletesSubCommandsAtEveryDepth) {
  const std::string script = write_script(Shell::kZsh, build_root_command(), "orvel");
  EXPECT_THAT(complete(script, "orvel au"), ElementsAre("auth"));
  const std::vector<std::string> auth = complete(script, "orvel auth ");
  EXPECT_THAT(auth, Contains("git-cert"));
  EXPECT_THAT(auth, Not(Contains("git-ssh")));
}

TEST_F(ZshTest, OffersOptionsAndValues) {
  const std::string script = write_script(Shell::kZsh, completion_test::fixture_tree(), "orvel");
  EXPECT_THAT(complete(script, "orvel c list --sort "), ElementsAre("top", "new"));
  // A free value ("x") for `--level` does not disturb the walk to `-s`'s values.
  EXPECT_THAT(complete(script, "orvel --json comment list --level x -s "),
              ElementsAre("top", "new"));
  EXPECT_THAT(complete(script, "orvel completion "), ElementsAre("bash", "elvish", "fish"));
  const std::vector<std::string> options = complete(script, "orvel comment list --");
  EXPECT_THAT(options, Contains("--scope"));
  EXPECT_THAT(options, Contains("--json"));
  EXPECT_THAT(options, Not(Contains("--secret-knob")));
}

TEST_F(ZshTest, OffersCommandNamesAfterHelp) {
  const std::string script = write_script(Shell::kZsh, completion_test::fixture_tree(), "orvel");
  for (const Case& c : help_cases()) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(complete(script, c.line), UnorderedElementsAreArray(c.expected));
  }
}

TEST_F(ZshTest, ScriptLoadsAfterCompinitAndRegistersTheCompleter) {
  for (const Command& root : {build_root_command(), completion_test::fixture_tree()}) {
    const std::string script = write_script(Shell::kZsh, root, "orvel");
    const ProcessOutput out =
        run({zsh_, "-f", "-c",
             "autoload -U compinit; compinit -u; source \"$1\" && print -r -- $_comps[orvel]",
             "zsh", script});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "_orvel\n");
  }
}

class ElvishTest : public ShellTest {
 protected:
  void SetUp() override {
    elvish_ = find_on_path("elvish");
    if (elvish_.empty()) GTEST_SKIP() << "elvish is not installed";
    ShellTest::SetUp();
  }

  // Evaluates the script the way an interactive elvish would and calls the
  // completer it registered with `words`; prints one candidate per line.
  // Outside the line editor elvish has no `edit:` module, so a stand-in
  // namespace receives the completer and makes candidates plain text.
  ProcessOutput complete(const std::string& script, const std::vector<std::string>& words) {
    std::vector<std::string> argv = {
        elvish_, "-norc", "-c",
        "var completers = [&]\n"
        "var edit = (ns [&completion:=(ns [&arg-completer=$completers]) "
        "&complex-candidate~={|text &display=''| put $text }])\n"
        "eval &ns=(ns [&edit:=$edit]) &on-end={|n|\n"
        "  $n[edit:][completion:][arg-completer][$args[1]] (all $args[1..]) | each {|c| echo $c }\n"
        "} (slurp < $args[0])\n",
        script};
    argv.insert(argv.end(), words.begin(), words.end());
    return run(argv);
  }

  std::vector<std::string> candidates_for(const std::string& script,
                                          const std::vector<std::string>& words) {
    const ProcessOutput out = complete(script, words);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    return lines(out.out);
  }

  std::string elvish_;
};

TEST_F(ElvishTest, RealTreeLoadsAndCompletesTopLevelCommands) {
  const std::string script = write_script(Shell::kElvish, build_root_command(), "orvel");
  EXPECT_THAT(candidates_for(script, {"orvel", "au"}), Contains("auth"));
  const std::vector<std::string> auth = candidates_for(script, {"orvel", "auth", ""});
  EXPECT_THAT(auth, Contains("git-cert"));
  EXPECT_THAT(auth, Not(Contains("git-ssh")));
}

TEST_F(ElvishTest, WalksTheTreeAndOffersValues) {
  const std::string script =
      write_script(Shell::kElvish, completion_test::fixture_tree(), "orvel");
  EXPECT_THAT(candidates_for(script, {"orvel", "c", "list", "--sort", ""}),
              ElementsAre("top", "new"));
  EXPECT_THAT(candidates_for(script, {"orvel", "--json", "comment", "list", "--level", "comment",
                                      "-s", ""}),
              ElementsAre("top", "new"));
  // Unlike bash, elvish is offered the options (-h, --help and the global --json) before the
  // values at an empty word, and the order is checked.
  EXPECT_THAT(candidates_for(script, {"orvel", "completion", ""}),
              ElementsAre("--json", "-h", "--help", "bash", "elvish", "fish"));
  const std::vector<std::string> list = candidates_for(script, {"orvel", "comment", "list", ""});
  EXPECT_THAT(list, Contains("--scope"));
  EXPECT_THAT(list, Not(Contains("--secret-knob")));
  // A free value offers nothing, leaving the shell to complete file names.
  EXPECT_THAT(candidates_for(script, {"orvel", "auth", "git-cert", "--persona", ""}), IsEmpty());
}

// Elvish hands the completer the words, the one under the cursor last, and
// narrows what it offers to that word itself.
TEST_F(ElvishTest, OffersCommandNamesAfterHelp) {
  const std::string script = write_script(Shell::kElvish, completion_test::fixture_tree(), "orvel");
  for (const Case& c : help_cases()) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> words;
    std::istringstream in(c.line);
    // Splits the line on whitespace; a trailing blank adds an empty last word, so "orvel help "
    // becomes {"orvel", "help", ""}, the same words the bash harness builds.
    for (std::string word; in >> word;) words.push_back(word);
    if (std::string_view(c.line).ends_with(' ')) words.emplace_back();
    EXPECT_THAT(candidates_for(script, words), UnorderedElementsAreArray(c.expected));
  }
}

}  // namespace
}  // namespace orvel::cli

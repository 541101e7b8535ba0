/*
 * Tests the Git-configuration port in four parts: how command lines are quoted in messages, how a
 * `--null --list --show-scope` listing is parsed into the global values of one key, how failures
 * read when `git` exits non-zero, is killed or is missing, and `GitConfigChange`, whose stop line
 * follows what reached the global file. Most cases run a shell script named `git` that
 * `FakeGitTest` puts first on PATH. `ScopedEnv` changes variables that such children inherit and
 * restores them when it leaves scope, and `TempDir` gives each test its own directory. One test
 * runs the real Git against a throwaway global file.
 */
#include "src/sys/git_config.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace orvel {
namespace {

namespace fs = std::filesystem;

// The exact listing command the port runs, which every message about the listing quotes.
const std::string kListing = "git config --no-includes --null --list --show-scope";

/// Sets or unsets a variable of this process for the scope; children that
/// the ports start inherit it.
class ScopedEnv {
 public:
  // Saves the old value before changing it so the destructor can restore or unset it; only the
  // name's pointer is kept, so the name must outlive the object.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvel-git-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(GitCommandLine, QuotesEmptyArgumentsAndWhiteSpace) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // An argument is quoted only when it is empty or holds white space. Quotes already inside are
  // not escaped, so the line is for reading, not for a shell, and a character that is not white
  // space stays bare.
  const Case cases[] = {
      {{}, "git"},
      {{"config", "", "a b"}, "git config '' 'a b'"},
      {{"config", "--global", "--add", "user.name", "Build Bot"},
       "git config --global --add user.name 'Build Bot'"},
      {{"tab\there", "ideo\xe3\x80\x80space", "nbsp\xc2\xa0"},
       "git 'tab\there' 'ideo\xe3\x80\x80space' 'nbsp\xc2\xa0'"},
      {{"it's", "a'b c"}, "git it's 'a'b c'"},  // nothing inside is escaped
      {{"zero\xe2\x80\x8bwidth"}, "git zero\xe2\x80\x8bwidth"},
  };
  for (const Case& c : cases) EXPECT_EQ(git_command_line(c.args), c.expected);
}

TEST(GlobalGitListing, PicksTheGlobalValuesOfTheKey) {
  using V = GitConfigValues;
  // N is the one-byte NUL separator. Each listing entry is the scope, NUL, the key, then a line
  // feed and the value when there is one, then NUL.
  const std::string N(1, '\0');
  struct Case {
    const char* name;
    std::string listing, key;
    V expected;
  };
  // A key with no line feed after it yields nullopt, distinct from an empty value. Keys match byte
  // for byte, so a different case, a trailing space or a longer key never match.
  const Case cases[] = {
      {"empty listing", "", "user.name", {}},
      {"other scopes skipped", "global" + N + "user.name\nalpha" + N + "system" + N + "user.name\nbeta" + N,
       "user.name", {"alpha"}},
      {"key without value", "global" + N + "core.bare" + N, "core.bare", {std::nullopt}},
      {"listing order kept", "global" + N + "k.x\none" + N + "global" + N + "k.x" + N + "global" + N +
                                 "k.x\ntwo" + N,
       "k.x", {"one", std::nullopt, "two"}},
      {"value keeps its line feeds", "global" + N + "a.b\nx\ny" + N, "a.b", {"x\ny"}},
      {"key compared exactly", "global" + N + "User.Name\nA" + N + "global" + N + "user.name \nB" + N,
       "user.name", {}},
      {"empty value", "global" + N + "a.b\n" + N, "a.b", {""}},
      {"prefix of a key", "global" + N + "a.bc\nv" + N, "a.b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto values = read_global_git_listing(kListing, c.listing, c.key);
    ASSERT_TRUE(values.ok()) << values.error().report();
    EXPECT_EQ(*values, c.expected);
  }
}

TEST(GlobalGitListing, MalformedListings) {
  const std::string N(1, '\0');
  struct Case {
    std::string listing;
    std::vector<std::string> chain;
  };
  // A scope must be followed by an entry, and the listing must end in NUL. Index 11 is the byte
  // after "global", NUL, "a.b" and the line feed (6 + 1 + 3 + 1).
  const Case cases[] = {
      {"global" + N, {"`" + kListing + "` printed a scope with no entry after it"}},
      {"global" + N + "a.b\nx", {"`" + kListing + "` printed a listing that does not end in NUL"}},
      {"global" + N + "a.b\nx" + N + "global" + N + "a.b" + N + "local" + N,
       {"`" + kListing + "` printed a scope with no entry after it"}},
      {"global" + N + "a.b\n\xff" + N,
       {"`" + kListing + "` printed entries that are not UTF-8",
        "invalid utf-8 sequence of 1 bytes from index 11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.listing));
    auto values = read_global_git_listing(kListing, c.listing, "a.b");
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(values.error().chain(), c.chain);
  }
}

/// A `git` of our own, first and alone on PATH with the basic tools.
class FakeGitTest : public ::testing::Test {
 protected:
  // Writes the script as an executable `git` in the test directory. PATH names that directory
  // first and only the system directories after it, so this file is the `git` that runs.
  void install(const std::string& body) {
    const fs::path git = dir_.path() / "git";
    std::ofstream(git) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(git, fs::perms::owner_all);
  }
  TempDir dir_;
  // Declared after dir_, so the directory exists when PATH names it, and PATH is restored before
  // the directory is removed.
  ScopedEnv path_{"PATH", dir_.path().string() + ":/usr/bin:/bin"};
};

// Git's own lines stand quoted under the failure, each a line of the report.
TEST_F(FakeGitTest, ListGlobalFailureTexts) {
  // Each report begins with this text. The cases show Git's standard-error lines trimmed of
  // trailing spaces, with blank lines dropped, invalid bytes replaced and later lines indented
  // further. Standard error holding only white space adds nothing, and a death by signal reads
  // "terminated by a signal".
  const std::string failed = "Error: `" + kListing + "` failed: ";
  struct Case {
    const char* script;
    std::string report;
  };
  const Case cases[] = {
      {"echo 'fatal: bad config  ' >&2; echo >&2; exit 3", failed + "exit status 3:\n         fatal: bad config\n"},
      {"exit 1", failed + "exit status 1\n"},
      {"printf ' \\n\\t' >&2; exit 128", failed + "exit status 128\n"},
      {"printf 'bad \\377 byte' >&2; exit 2", failed + "exit status 2:\n         bad \xef\xbf\xbd byte\n"},
      {"printf 'line one\\n\\tline two\\n' >&2; exit 4",
       failed + "exit status 4:\n         line one\n                 line two\n"},
      {"echo dying >&2; kill -KILL $$", failed + "terminated by a signal:\n         dying\n"},
      {"kill -TERM $$", failed + "terminated by a signal\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    install(c.script);
    auto values = os_git_config().list_global("user.name");
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(values.error().report(), c.report);
  }
}

TEST_F(FakeGitTest, ListGlobalRunsOutsideAnyRepositoryWithNoInput) {
  // The fake reports what it was given as the value of the key.
  install(R"sh(printf 'global\000k\n%s|%s|%s\000' "$GIT_DIR" "$(readlink /proc/$$/fd/0)" "$*")sh");
  auto values = os_git_config().list_global("k");
  ASSERT_TRUE(values.ok()) << values.error().report();
  EXPECT_EQ(*values, GitConfigValues{"/dev/null|/dev/null|config --no-includes --null --list --show-scope"});
}

TEST_F(FakeGitTest, ChangesFailOnAnyNonZeroStatus) {
  install("exit 5");
  Status s = os_git_config().unset_all_global("credential.helper");
  ASSERT_FALSE(s.ok());
  // Any non-zero status fails a change, and so does a kill by signal; the message quotes the
  // command as `git_command_line` renders it.
  EXPECT_EQ(s.error().chain(),
            std::vector<std::string>{"`git config --global --unset-all credential.helper` failed: exit status 5"});

  install("kill -TERM $$");
  s = os_git_config().add_global("user.name", "Build Bot");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(),
            std::vector<std::string>{
                "`git config --global --add user.name 'Build Bot'` failed: terminated by a signal"});

  // A writer the terminal stopped for reading it is named as every helper
  // the terminal stops is.
  install("kill -TTIN $$");
  // The stopped writer is then killed, and the message names both the SIGKILL and the SIGTTIN that
  // stopped it.
  s = os_git_config().add_global("user.name", "Build Bot");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(),
            std::vector<std::string>{"`git config --global --add user.name 'Build Bot'` was ended by signal SIGKILL "
                                     "after the terminal stopped it with SIGTTIN"});

  // An empty value is passed as an argument, and a zero exit succeeds.
  install("exit 0");
  EXPECT_TRUE(os_git_config().add_global("a.b", "").ok());
}

// What a stop says of a change is read from the file Git writes for
// `--global`, wherever the environment puts it, never from Git's exit: a
// write that replaced the file and then failed or was killed is in it, one
// that exited 0 and wrote nothing is not.
TEST_F(FakeGitTest, AChangesStopLineIsReadFromTheFile) {
  TempDir home;
  const fs::path named = home.path() / "named";
  const fs::path own = home.path() / ".gitconfig";
  const fs::path xdg = home.path() / "xdg" / "git" / "config";
  fs::create_directories(xdg.parent_path());
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv x("XDG_CONFIG_HOME", (home.path() / "xdg").string());
  // As Git writes: a new file renamed into place.
  const std::string write = R"(f="$TARGET"; printf '[a]\n\tb = c\n' >"$f.lock" && mv "$f.lock" "$f"; )";
  struct Case {
    const char* what;
    std::optional<fs::path> named;  // GIT_CONFIG_GLOBAL
    std::vector<fs::path> present;   // files there before the write
    fs::path target;
    std::string script;
    bool in_file;
  };
  // The file checked is the one GIT_CONFIG_GLOBAL names when set, else ~/.gitconfig, or the XDG
  // file when only it exists. Only whether that file holds the write decides the line; the exit
  // status never does.
  const Case cases[] = {
      {"written, exit 0", std::nullopt, {}, own, write + "exit 0", true},
      {"nothing written, exit 0", std::nullopt, {own}, own, "exit 0", false},
      {"written, then a failure", std::nullopt, {own}, own, write + "exit 1", true},
      {"written, then killed", std::nullopt, {}, own, write + "kill -KILL $$", true},
      {"nothing written, killed", std::nullopt, {own}, own, "kill -KILL $$", false},
      {"the XDG file, when it alone exists", std::nullopt, {xdg}, xdg, write + "exit 0", true},
      {"the file the environment names", named, {own}, named, write + "exit 0", true},
      {"another file than the one the environment names", named, {}, own, write + "exit 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every candidate file is removed first so that each case starts with only its `present`
    // files; removing a missing file does nothing.
    for (const fs::path& file : {named, own, xdg}) fs::remove(file);
    for (const fs::path& file : c.present) std::ofstream(file) << "[user]\n\tname = me\n";
    ScopedEnv g("GIT_CONFIG_GLOBAL", c.named ? std::optional<std::string>(c.named->string()) : std::nullopt);
    ScopedEnv t("TARGET", c.target.string());
    install(c.script);
    // The starting line holds until a write shows up in the file. The write's own status is
    // ignored here because the line, not the status, is under test.
    GitConfigChange change("stopped: unchanged");
    (void)change.write({"config", "--global", "a.b", "c"}, "stopped: set");
    EXPECT_EQ(change.line(), c.in_file ? "stopped: set" : "stopped: unchanged");
  }
}

// Each write's line holds once the file has it; a later write that never
// reaches the file leaves the line of the last one that did.
TEST_F(FakeGitTest, AChangeInSeveralWritesSaysTheLastOneInTheFile) {
  TempDir home;
  const fs::path global = home.path() / "gitconfig";
  ScopedEnv g("GIT_CONFIG_GLOBAL", global.string());
  // The fake replaces the global file only for the first two commands and exits 0 for all three,
  // so the third write succeeds without reaching the file.
  install(R"(case "$*" in *first*|*second*) printf '%s\n' "$*" >"$GIT_CONFIG_GLOBAL.lock" && )"
          R"(mv "$GIT_CONFIG_GLOBAL.lock" "$GIT_CONFIG_GLOBAL" ;; esac; exit 0)");
  GitConfigChange change("none");
  EXPECT_EQ(change.line(), "none");
  // A line set by then_say is taken by the next write that brings no line of its own, once that
  // write reaches the file.
  change.then_say("first");
  ASSERT_TRUE(change.write({"config", "--global", "x.first", "1"}).ok());
  EXPECT_EQ(change.line(), "first");
  ASSERT_TRUE(change.write({"config", "--global", "x.second", "1"}, "second").ok());
  EXPECT_EQ(change.line(), "second");
  ASSERT_TRUE(change.write({"config", "--global", "x.third", "1"}, "third").ok());
  // The third write exited 0 but left the file as it was, so the line stays at the second.
  EXPECT_EQ(change.line(), "second");
}

TEST(OsGitConfig, GitMissingFromPath) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  // With only an empty directory on PATH, git cannot start. Each operation reports the command it
  // tried to run, followed by the system's ENOENT text.
  const std::string not_found = "No such file or directory (os error 2)";

  auto values = os_git_config().list_global("user.name");
  ASSERT_FALSE(values.ok());
  EXPECT_EQ(values.error().chain(), (std::vector<std::string>{"run `" + kListing + "`", not_found}));

  Status s = os_git_config().add_global("user.name", "Build Bot");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(),
            (std::vector<std::string>{"run `git config --global --add user.name 'Build Bot'`", not_found}));

  s = os_git_config().unset_all_global("user.name");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(),
            (std::vector<std::string>{"run `git config --global --unset-all user.name`", not_found}));
}

TEST(OsGitConfig, RoundTripThroughRealGit) {
  TempDir home;
  const fs::path global = home.path() / "gitconfig";
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv g("GIT_CONFIG_GLOBAL", global.string());
  ScopedEnv x("XDG_CONFIG_HOME", (home.path() / "xdg").string());
  // HOME, XDG_CONFIG_HOME and GIT_CONFIG_GLOBAL point into the temporary directory and the system
  // file is skipped, so the real Git reads and writes nothing outside it.
  ScopedEnv s("GIT_CONFIG_NOSYSTEM", "1");
  const GitConfigPort& git = os_git_config();
  const std::string key = "credential.https://example.test.helper";

  ASSERT_EQ(*git.list_global(key), GitConfigValues{});
  ASSERT_TRUE(git.add_global(key, "").ok());
  ASSERT_TRUE(git.add_global(key, "!orvel git-credential").ok());
  ASSERT_TRUE(git.add_global(key, "two\nlines").ok());
  // Values come back in the order they were added, the empty value and the embedded line feed
  // included.
  EXPECT_EQ(*git.list_global(key), (GitConfigValues{"", "!orvel git-credential", "two\nlines"}));

  ASSERT_TRUE(git.unset_all_global(key).ok());
  EXPECT_EQ(*git.list_global(key), GitConfigValues{});
  // Nothing left to remove: git says so with a non-zero status.
  Status again = git.unset_all_global(key);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "`git config --global --unset-all " + key + "` failed: exit status 5");

  // A key set without a value, which only a hand-edited file can hold.
  std::ofstream(global, std::ios::app) << "[orvel]\n\tflag\n";
  EXPECT_EQ(*git.list_global("orvel.flag"), GitConfigValues{std::nullopt});
}

}  // namespace
}  // namespace orvel

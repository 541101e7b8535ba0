// The post-commit hook against real git, jq and date, in repositories under
// a sandboxed home.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/json/json.h"
#include "lib/base/subprocess.h"
#include "src/skill_files/builtin.h"
#include "test/support/orvel_run.h"

namespace orvel::skills {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Each test gets its own Sandbox: its root holds the repositories, a home directory with a Git
// config, and a bin directory whose tools make up PATH.
class PostCommitHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH holds exactly what the hook uses; a test takes jq away to see it
    // do without.
    for (const char* tool : {"git", "date", "jq"}) ASSERT_TRUE(sandbox_.link_tool(tool)) << tool;
    // Cleared so an agent identity or a Git redirection in the environment running the tests
    // cannot reach the hook's note or point git at another repository, index or config.
    for (const char* name : {"ORVEL_MODEL", "ORVEL_NICKNAME", "ORVEL_HARNESS", "ORVEL_HARNESS_VERSION",
                             "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL"})
      sandbox_.set_env(name, std::nullopt);
    // Gives commits an author and makes init name its branch main, whatever the host's own
    // settings are.
    std::ofstream(sandbox_.root() / "home" / ".gitconfig")
        << "[user]\n\tname = Test\n\temail = test@example.invalid\n"
           "[init]\n\tdefaultBranch = main\n";
  }

  fs::path path(const std::string& name) const { return sandbox_.root() / name; }

  // The per-call pairs go after the sandbox's own. stdin is null so nothing can wait on input; a
  // process that cannot be run adds a failure and yields an empty ProcessOutput, so the test goes
  // on.
  ProcessOutput run(const fs::path& cwd, std::vector<std::string> argv, const Env& env = {}) {
    ProcessRequest proc;
    proc.argv = std::move(argv);
    proc.env = sandbox_.env();
    proc.env.insert(proc.env.end(), env.begin(), env.end());
    proc.cwd = cwd.string();
    proc.stdin_mode = StdinMode::Null;
    proc.stdout_mode = proc.stderr_mode = OutputMode::Capture;
    Result<ProcessOutput> out = run_process(proc);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().message());
    return out.ok() ? *out : ProcessOutput{};
  }

  // A nonzero exit adds a failure showing the arguments and stderr, yet stdout is still returned.
  std::string git(const fs::path& cwd, std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "git");
    ProcessOutput out = run(cwd, args, env);
    EXPECT_TRUE(out.success()) << ::testing::PrintToString(args) << ": " << out.err;
    return out.out;
  }

  void install_hook(const fs::path& repo) {
    fs::path hook = repo / ".git" / "hooks" / "post-commit";
    // Made in case the hooks directory is absent; mode 0755 makes the file executable, which git
    // needs before it runs a hook.
    fs::create_directories(hook.parent_path());
    std::ofstream(hook, std::ios::binary) << POST_COMMIT_HOOK;
    fs::permissions(hook, fs::perms(0755));
  }

  /// A repository with the hook and no remote.
  fs::path local_repo(const std::string& name) {
    git(sandbox_.root(), {"init", "-q", name});
    install_hook(path(name));
    return path(name);
  }

  /// A bare `origin` that takes fast-forwards only, as the code-review host does.
  fs::path make_origin() {
    git(sandbox_.root(), {"init", "-q", "--bare", "origin.git"});
    // With this set, a push that is not a fast-forward is refused even when forced, so the hook
    // must merge rather than overwrite.
    git(path("origin.git"), {"config", "receive.denyNonFastForwards", "true"});
    return path("origin.git");
  }

  fs::path clone(const std::string& name) {
    git(sandbox_.root(), {"clone", "-q", "origin.git", name});
    install_hook(path(name));
    return path(name);
  }

  /// Commits a change; git runs the hook.
  /// The message names the clone: two clones committing the same change in
  /// the same second would otherwise make one and the same commit.
  void commit(const fs::path& repo, const Env& env, const std::vector<std::string>& extra = {}) {
    // Appending a line each time gives every commit something to add.
    std::ofstream(repo / "file", std::ios::app) << "line\n";
    git(repo, {"add", "file"});
    std::vector<std::string> args = {"commit", "-q", "-m", "change in " + repo.filename().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    git(repo, args, env);
  }

  /// Runs the hook as git does, to see its exit status.
  ProcessOutput run_hook(const fs::path& repo, const Env& env) {
    // Run directly, outside git, since git does not act on a post-commit hook's exit status.
    return run(repo, {(repo / ".git" / "hooks" / "post-commit").string()}, env);
  }

  std::vector<std::string> noted_commits(const fs::path& git_dir) {
    std::vector<std::string> commits;
    std::istringstream list(git(git_dir, {"notes", "--ref=orvel-agents", "list"}));
    // Each listed line is the note object, a space, then the annotated commit; only the commit is
    // kept.
    for (std::string line; std::getline(list, line);) commits.push_back(line.substr(line.find(' ') + 1));
    return commits;
  }

  /// The note on `rev`, without the line feed git adds when it stores one.
  std::string note(const fs::path& repo, const std::string& rev = "HEAD") {
    std::string text = git(repo, {"notes", "--ref=orvel-agents", "show", rev});
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::string head(const fs::path& repo) {
    std::string sha = git(repo, {"rev-parse", "HEAD"});
    // rev-parse ends its output with a line feed.
    return sha.substr(0, sha.find('\n'));
  }

  testing::Sandbox sandbox_;
};

/// The note with its time replaced by T, after checking that the time has
/// the form YYYY-MM-DDTHH:MM:SSZ.
std::string with_fixed_time(const std::string& note) {
  // Finds the first created_at member, checks the next 20 characters against kForm, where each d
  // stands for a digit, and that a closing quote follows; the span becomes T even on a mismatch,
  // so the comparison still shows the rest of the note.
  static constexpr std::string_view kKey = R"("created_at":")";
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  std::size_t start = note.find(kKey);
  if (start == std::string::npos) {
    ADD_FAILURE() << "no created_at in " << note;
    return note;
  }
  start += kKey.size();
  std::string_view time = std::string_view(note).substr(start, kForm.size());
  // The size check comes first, so the compare never starts past the end of note.
  bool matches = time.size() == kForm.size() && note.compare(start + kForm.size(), 1, "\"") == 0;
  for (std::size_t i = 0; matches && i < kForm.size(); ++i)
    matches = kForm[i] == 'd' ? time[i] >= '0' && time[i] <= '9' : time[i] == kForm[i];
  EXPECT_TRUE(matches) << note;
  return note.substr(0, start) + "T" + note.substr(start + time.size());
}

struct NoteCase {
  const char* name;
  Env env;
  std::vector<std::pair<std::string, std::string>> config;  // set in the repository
  std::string expected;                                       // created_at shown as "T"
};

// gtest prints a parameter through this, so a failing case is shown by its name rather than its
// environment.
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class NoteContents : public PostCommitHook, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(NoteContents, OneCompactLineInKeyOrder) {
  const NoteCase& c = GetParam();
  fs::path repo = local_repo("repo");
  // Settings are written before the commit, since the hook reads them when git runs it.
  for (const auto& [key, value] : c.config) git(repo, {"config", key, value});
  commit(repo, c.env);
  std::string text = note(repo);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(json::parse_value(text).ok()) << text;
  // Comparing whole strings pins the member order and the absence of spaces.
  EXPECT_EQ(with_fixed_time(text), c.expected);
  // Only HEAD may carry a note.
  EXPECT_THAT(noted_commits(repo), ::testing::ElementsAre(head(repo)));
}

// Read across, the cases fix the hook's rules: members come as spec, agent, created_at, model,
// nickname, harness; an empty value is left out; a nickname equal to the slug is dropped; a model
// equal to the slug appends " agent" to the agent value; harness needs both name and version;
// empty variables fall back to the orvel.* Git settings, and a set variable wins over its setting;
// quotes, backslashes and line feeds become JSON escapes while shell characters pass unchanged.
const NoteCase kNoteCases[] = {
    {"SlugOnly", {{"ORVEL_AGENT", "claude-code"}}, {},
     R"({"spec":"orvel-agents/1","agent":"claude-code","created_at":"T"})"},
    {"EveryValue",
     {{"ORVEL_AGENT", "claude-code"}, {"ORVEL_MODEL", "claude-opus-4-1"}, {"ORVEL_NICKNAME", "Claude"},
      {"ORVEL_HARNESS", "claude-code"}, {"ORVEL_HARNESS_VERSION", "1.0.3"}},
     {},
     R"({"spec":"orvel-agents/1","agent":"claude-code","created_at":"T","model":"claude-opus-4-1",)"
     R"("nickname":"Claude","harness":{"name":"claude-code","version":"1.0.3"}})"},
    {"ModelEqualToSlug", {{"ORVEL_AGENT", "gpt-5"}, {"ORVEL_MODEL", "gpt-5"}}, {},
     R"({"spec":"orvel-agents/1","agent":"gpt-5 agent","created_at":"T","model":"gpt-5"})"},
    {"NicknameEqualToSlugDropped", {{"ORVEL_AGENT", "codex"}, {"ORVEL_NICKNAME", "codex"}}, {},
     R"({"spec":"orvel-agents/1","agent":"codex","created_at":"T"})"},
    {"EmptyModelLeftOut", {{"ORVEL_AGENT", "codex"}, {"ORVEL_MODEL", ""}}, {},
     R"({"spec":"orvel-agents/1","agent":"codex","created_at":"T"})"},
    {"HarnessNameWithoutVersionLeftOut", {{"ORVEL_AGENT", "codex"}, {"ORVEL_HARNESS", "codex"}}, {},
     R"({"spec":"orvel-agents/1","agent":"codex","created_at":"T"})"},
    {"HarnessVersionWithoutNameLeftOut", {{"ORVEL_AGENT", "codex"}, {"ORVEL_HARNESS_VERSION", "0.9"}}, {},
     R"({"spec":"orvel-agents/1","agent":"codex","created_at":"T"})"},
    {"GitSettingsWhenEnvironmentIsEmpty",
     {{"ORVEL_AGENT", ""}, {"ORVEL_HARNESS", ""}},
     {{"orvel.agent", "opencode"}, {"orvel.model", "glm-4.6"}, {"orvel.nickname", "Open"},
      {"orvel.harness", "opencode"}, {"orvel.harnessVersion", "0.15.0"}},
     R"({"spec":"orvel-agents/1","agent":"opencode","created_at":"T","model":"glm-4.6",)"
     R"("nickname":"Open","harness":{"name":"opencode","version":"0.15.0"}})"},
    {"EnvironmentBeforeGitSettings",
     {{"ORVEL_AGENT", "codex"}, {"ORVEL_MODEL", "gpt-5-codex"}},
     {{"orvel.agent", "opencode"}, {"orvel.model", "glm-4.6"}},
     R"({"spec":"orvel-agents/1","agent":"codex","created_at":"T","model":"gpt-5-codex"})"},
    {"QuotesBackslashesAndNewlineStayValid",
     {{"ORVEL_AGENT", "codex"}, {"ORVEL_NICKNAME", "a \"b\" \\c\nd"}, {"ORVEL_MODEL", "$(x) `y` 'z'"}},
     {},
     R"({"spec":"orvel-agents/1","agent":"codex","created_at":"T","model":"$(x) `y` 'z'",)"
     R"("nickname":"a \"b\" \\c\nd"})"},
};

// Test names are taken from NoteCase::name, which gtest requires to hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NoteContents, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostCommitHook, WritesNothingWithoutSlugOrJq) {
  struct Case {
    const char* name;
    Env env;
    bool without_jq;
  };
  // The jq removal stays for the rest of the loop, so the no-jq case has to come last.
  for (const Case& c : {Case{"no slug", {}, false}, Case{"empty slug", {{"ORVEL_AGENT", ""}}, false},
                        Case{"no jq", {{"ORVEL_AGENT", "codex"}}, true}}) {
    SCOPED_TRACE(c.name);
    if (c.without_jq) fs::remove(sandbox_.bin() / "jq");
    fs::path repo = local_repo(c.name);
    commit(repo, c.env);
    // The hook runs twice, once by git at commit and once directly to read its exit status; both
    // must exit 0 and leave no note.
    ProcessOutput hook = run_hook(repo, c.env);
    EXPECT_EQ(hook.exit_code, 0) << hook.err;
    EXPECT_THAT(noted_commits(repo), ::testing::IsEmpty());
  }
}

// Only building or attaching the note may fail the hook; here HEAD names no
// commit yet.
TEST_F(PostCommitHook, FailsWhenTheNoteCannotBeAttached) {
  fs::path repo = local_repo("repo");
  // No commit has been made, so HEAD is unborn and the note has no commit to attach to.
  ProcessOutput hook = run_hook(repo, {{"ORVEL_AGENT", "codex"}});
  EXPECT_NE(hook.exit_code, 0);
}

// Amending with nothing changed in the same second gives the same commit, so
// the hook finds its earlier note on HEAD: it must replace it, not fail or
// add a second object.
TEST_F(PostCommitHook, AmendedCommitGetsItsNoteReplaced) {
  fs::path repo = local_repo("repo");
  // Fixed author and committer times make the amend, with no change, reproduce the same commit;
  // the ASSERT below checks that premise.
  Env same_time = {{"GIT_AUTHOR_DATE", "2026-01-05T14:03:22Z"},
                   {"GIT_COMMITTER_DATE", "2026-01-05T14:03:22Z"}, {"ORVEL_AGENT", "codex"}};
  Env first = same_time, second = same_time;
  first.emplace_back("ORVEL_MODEL", "first");
  second.emplace_back("ORVEL_MODEL", "second");
  commit(repo, first);
  std::string amended = head(repo);
  // The second run carries another model, so the surviving note shows which run wrote it.
  git(repo, {"commit", "-q", "--amend", "--no-edit"}, second);
  ASSERT_EQ(head(repo), amended);
  std::string text = note(repo);
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_THAT(text, ::testing::HasSubstr(R"("model":"second")"));
  EXPECT_THAT(noted_commits(repo), ::testing::ElementsAre(amended));
}

TEST_F(PostCommitHook, WithoutOriginTheNoteStaysLocal) {
  fs::path repo = local_repo("repo");
  commit(repo, {{"ORVEL_AGENT", "codex"}});
  // Having no remote to push to must not fail the hook.
  EXPECT_EQ(run_hook(repo, {{"ORVEL_AGENT", "codex"}}).exit_code, 0);
  EXPECT_THAT(noted_commits(repo), ::testing::ElementsAre(head(repo)));
}

TEST_F(PostCommitHook, PushesTheNoteToOrigin) {
  fs::path origin = make_origin();
  fs::path repo = clone("repo");
  commit(repo, {{"ORVEL_AGENT", "codex"}});
  // Read from the bare origin: the hook pushed the notes ref along with its note.
  EXPECT_THAT(noted_commits(origin), ::testing::ElementsAre(head(repo)));
}

// The second clone's notes ref does not descend from the first one's push;
// the hook merges what origin holds before pushing, with no forced update.
TEST_F(PostCommitHook, SecondCloneMergesAndPushesBothNotes) {
  fs::path origin = make_origin();
  fs::path first = clone("first");
  fs::path second = clone("second");
  commit(first, {{"ORVEL_AGENT", "codex"}});
  // Origin's notes ref right after the first clone's push, with its trailing line feed dropped.
  std::string first_push = git(origin, {"rev-parse", "refs/notes/orvel-agents"});
  first_push.pop_back();
  commit(second, {{"ORVEL_AGENT", "claude-code"}});
  EXPECT_THAT(noted_commits(origin), ::testing::UnorderedElementsAre(head(first), head(second)));
  // merge-base --is-ancestor exits nonzero when the first push is not an ancestor, and git() turns
  // that into a failure, so this shows origin's history was kept rather than replaced.
  git(origin, {"merge-base", "--is-ancestor", first_push, "refs/notes/orvel-agents"});
  EXPECT_THAT(note(origin, head(first)), ::testing::HasSubstr(R"("agent":"codex")"));
}

TEST_F(PostCommitHook, RetriesARefusedPush) {
  fs::path origin = make_origin();
  fs::path refused = origin / "refused-once";
  fs::path pre_receive = origin / "hooks" / "pre-receive";
  // Refuses the first push and creates the marker file; every later push finds the file and is let
  // through.
  std::ofstream(pre_receive) << "#!/bin/sh\n"
                                "[ -e '" << refused.string() << "' ] && exit 0\n"
                                ": > '" << refused.string() << "'\n"
                                "exit 1\n";
  fs::permissions(pre_receive, fs::perms(0755));
  fs::path repo = clone("repo");
  commit(repo, {{"ORVEL_AGENT", "codex"}});
  // The file proves one push was refused; the note on origin proves the hook tried again.
  EXPECT_TRUE(fs::exists(refused));
  EXPECT_THAT(noted_commits(origin), ::testing::ElementsAre(head(repo)));
}

}  // namespace
}  // namespace orvel::skills

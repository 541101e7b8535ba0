// `skills install`, `uninstall` and `refresh-installed` through the real
// binary, in a sandboxed HOME with the real `git`.

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/shell_quote.h"
#include "lib/base/subprocess.h"
#include "src/skill_files/builtin.h"
#include "test/support/file_state.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using cli::BuiltinSkill;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using skills::POST_COMMIT_HOOK;

// Read when a test runs: the texts are themselves initialised at start-up.
std::string agents_text() { return std::string(skills::builtin_skill_text(BuiltinSkill::kOrvelAgents)); }
std::string identity_text() { return std::string(skills::builtin_skill_text(BuiltinSkill::kOrvelIdentity)); }
std::string hook_text() { return std::string(POST_COMMIT_HOOK); }
const std::string kOwnOldHook = "#!/bin/sh\n# orvel-agents post-commit hook\necho old\n";
const std::string kForeignHook = "#!/bin/sh\necho mine\n";
// A user's hook that runs ours as well, as the refusal tells them to: it
// names our marker, but not where the program writes it.
const std::string kChainingHook =
    "#!/bin/sh\n# mine first, then the orvel-agents post-commit hook\necho mine\n"
    "\"$HOME/.config/orvel/hooks/post-commit\" \"$@\"  # orvel-agents post-commit hook\n";

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string skill_md(const std::string& dir, const std::string& skill = "orvel-agents") {
  return dir + "/" + skill + "/SKILL.md";
}

class SkillsCommand : public ::testing::Test {
 protected:
  SkillsCommand() {
    EXPECT_TRUE(sandbox_.link_tool("git"));
    fs::create_directories(w_);
  }

  OrvelRun run(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), "skills");
    return run_orvel(sandbox_, args, "", cwd.empty() ? w_ : cwd);
  }

  // `git` as orvel's runs see it: the sandbox's HOME and no system file.
  std::string git_global(const std::string& key) {
    ProcessRequest proc;
    proc.argv = {"git", "config", "--global", key};
    proc.env = sandbox_.env();
    proc.stdout_mode = OutputMode::Capture;
    proc.stderr_mode = OutputMode::Capture;
    auto out = run_process(proc);
    return out ? out->out : "";
  }

  Sandbox sandbox_;
  const fs::path home_ = sandbox_.root() / "home";
  const fs::path w_ = sandbox_.root() / "w";
};

TEST_F(SkillsCommand, TheGroupAndItsHiddenVerb) {
  OrvelRun bare = run_orvel(sandbox_, {"skills"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_THAT(bare.err, HasSubstr("uninstall"));
  EXPECT_THAT(bare.err, ::testing::Not(HasSubstr("refresh-installed")));

  EXPECT_EQ(run({"uninstall", "--use-hook"}).status, 2);
  OrvelRun refresh = run({"refresh-installed"});
  EXPECT_EQ(refresh.status, 0) << refresh.err;
}

TEST_F(SkillsCommand, ProjectInstallWritesOnlyWhatDiffers) {
  const std::string claude = w_.string() + "/.claude/skills";
  const std::string agents = w_.string() + "/.agents/skills";
  OrvelRun first = run({"install"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "installed skill: " + skill_md(claude) + "\ninstalled skill: " + skill_md(agents) + "\n");
  EXPECT_TRUE(slurp(skill_md(agents)) == agents_text());

  EXPECT_EQ(run({"install"}).out,
            "skill up to date: " + skill_md(claude) + "\nskill up to date: " + skill_md(agents) + "\n");

  std::string edited = agents_text();
  edited[edited.size() / 2] ^= 1;
  put(skill_md(agents), edited);
  EXPECT_EQ(run({"install"}).out,
            "skill up to date: " + skill_md(claude) + "\ninstalled skill: " + skill_md(agents) + "\n");
  EXPECT_TRUE(slurp(skill_md(agents)) == agents_text());
}

TEST_F(SkillsCommand, WhereTheLevelAndProjectPutTheSkill) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // of standard output, or the error
  };
  const std::string home = home_.string();
  const Case cases[] = {
      {{"install", "--project", "w"}, 0, "installed skill: w/.claude/skills/orvel-agents/SKILL.md"},
      {{"install", "--level", "project"}, 1, "Error: --level project requires --project <path>"},
      {{"install", "--level=project"}, 1, "Error: --level project requires --project <path>"},
      {{"uninstall", "--level", "project"}, 1, "Error: --level project requires --project <path>"},
      {{"install", "--scope", "project"}, 0, "installed skill: " + skill_md(w_.string() + "/.claude/skills")},
      {{"install", "--scope", "user"}, 0, "installed skill: " + skill_md(home + "/.claude/skills")},
      {{"install", "--agent", "codex", "--skill", "orvel-identity", "--level", "user"},
       0,
       "installed skill: " + skill_md(home + "/.codex/skills", "orvel-identity")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove_all(w_ / ".claude");
    fs::remove_all(home_ / ".claude");
    // Run beside `w`, so that `--project w` is relative.
    OrvelRun r = run(c.args, c.args.size() > 2 && c.args[2] == "w" ? sandbox_.root() : w_);
    EXPECT_EQ(r.status, c.status);
    const std::string& text = c.status == 0 ? r.out : r.err;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
  }
}

TEST_F(SkillsCommand, UserLevelFillsEveryHomeDirectoryAndIgnoresTheProject) {
  OrvelRun r = run({"install", "--level", "user", "--agent", "all", "--project", w_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string home = home_.string();
  EXPECT_EQ(r.out, "installed skill: " + skill_md(home + "/.claude/skills") + "\ninstalled skill: " +
                       skill_md(home + "/.codex/skills") + "\ninstalled skill: " +
                       skill_md(home + "/.config/opencode/skills") + "\n");
  EXPECT_TRUE(fs::is_empty(w_));

  sandbox_.set_env("HOME", "");
  OrvelRun homeless = run({"install", "--level", "user"});
  EXPECT_EQ(homeless.status, 1);
  EXPECT_THAT(homeless.err, HasSubstr("HOME is required for --level user"));
}

TEST_F(SkillsCommand, LinksInAProjectNeverSteerAWrite) {
  const fs::path outside = sandbox_.root() / "outside";
  put(outside / "notes.md", "not yours\n");

  // A SKILL.md linking out is replaced by the skill; what it named stays.
  fs::create_directories(w_ / ".claude/skills/orvel-agents");
  fs::create_symlink(outside / "notes.md", w_ / ".claude/skills/orvel-agents/SKILL.md");
  ASSERT_EQ(run({"install", "--agent", "claude"}).status, 0);
  EXPECT_FALSE(fs::is_symlink(w_ / ".claude/skills/orvel-agents/SKILL.md"));
  EXPECT_TRUE(slurp(w_ / ".claude/skills/orvel-agents/SKILL.md") == agents_text());
  EXPECT_EQ(slurp(outside / "notes.md"), "not yours\n");

  // A linked skills or skill directory is refused by both verbs.
  put(outside / "orvel-agents/SKILL.md", "theirs\n");
  fs::create_directories(w_ / ".agents");
  fs::create_directory_symlink(outside, w_ / ".agents/skills");
  fs::create_directories(w_ / "b/.claude/skills");
  fs::create_directory_symlink(outside / "orvel-agents", w_ / "b/.claude/skills/orvel-agents");
  struct Case {
    std::vector<std::string> args;
    fs::path link;
  };
  const Case cases[] = {
      {{"install", "--agent", "codex"}, w_ / ".agents/skills"},
      {{"uninstall", "--agent", "codex"}, w_ / ".agents/skills"},
      {{"install", "--agent", "claude", "--project", "b"}, "b/.claude/skills/orvel-agents"},
      {{"uninstall", "--agent", "claude", "--project", "b"}, "b/.claude/skills/orvel-agents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("refusing to write through the symbolic link " + c.link.string()));
    EXPECT_EQ(slurp(outside / "orvel-agents/SKILL.md"), "theirs\n");
  }
}

// Every file and directory under `dir` with its bytes ("/" for a
// directory, "-> target" for a link), so that a test sees anything created,
// changed or deleted there.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[name] = "/";
    } else {
      entries[name] = slurp(it->path());
    }
  }
  return entries;
}

// A cloned project (or a home) whose skill directories lead elsewhere
// through a link at any depth: nothing is written, changed or deleted
// there, and the refusal names the link.
TEST_F(SkillsCommand, ALinkAtAnyDepthIsRefused) {
  const fs::path victim = sandbox_.root() / "victim";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (under the sandbox) -> target
    std::vector<std::string> args;
    std::string link;  // named in the refusal, under the sandbox
  };
  const Case cases[] = {
      {"project dirs linked, install",
       {{"w/.claude", "../victim"}, {"w/.agents", "../victim"}},
       {"install"},
       "w/.claude"},
      {"project dirs linked, uninstall",
       {{"w/.claude", "../victim"}, {"w/.agents", "../victim"}},
       {"uninstall"},
       "w/.claude"},
      {"project dirs linked, codex alone",
       {{"w/.agents", "../victim"}},
       {"install", "--agent", "codex", "--skill", "orvel-identity"},
       "w/.agents"},
      {"skills dir linked", {{"w/.claude/skills", "../../victim/skills"}}, {"install"}, "w/.claude/skills"},
      {"skills dir linked, uninstall",
       {{"w/.claude/skills", "../../victim/skills"}},
       {"uninstall", "--agent", "claude"},
       "w/.claude/skills"},
      {"user .config linked",
       {{"home/.config", "../victim"}},
       {"install", "--level", "user", "--agent", "opencode"},
       "home/.config"},
      {"user .config linked, uninstall",
       {{"home/.config", "../victim"}},
       {"uninstall", "--level", "user", "--agent", "opencode"},
       "home/.config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(w_);
    fs::remove_all(victim);
    fs::remove_all(home_ / ".config");
    fs::create_directories(w_);
    // What an earlier install, or the victim's own files, left there.
    put(victim / "skills/orvel-agents/SKILL.md", agents_text());
    put(victim / "opencode/skills/orvel-agents/SKILL.md", agents_text());
    put(victim / "notes.md", "mine\n");
    for (const auto& [link, target] : c.links) {
      fs::create_directories((sandbox_.root() / link).parent_path());
      fs::create_directory_symlink(target, sandbox_.root() / link);
    }
    const auto before = tree(victim);

    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("refusing to write through the symbolic link " + (sandbox_.root() / c.link).string()));
    EXPECT_EQ(tree(victim), before);
  }
}

TEST_F(SkillsCommand, ProjectHook) {
  const fs::path hook = w_ / ".git/hooks/post-commit";

  OrvelRun other = run({"install", "--use-hook", "--skill", "orvel-identity"});
  EXPECT_EQ(other.status, 1);
  EXPECT_THAT(other.err, HasSubstr("--use-hook is only supported for --skill orvel-agents"));
  EXPECT_TRUE(fs::is_empty(w_)) << "nothing is created before the refusal";

  put(w_ / ".git", "gitdir: elsewhere\n");
  OrvelRun worktree = run({"install", "--use-hook", "--agent", "claude"});
  EXPECT_EQ(worktree.status, 1);
  EXPECT_THAT(worktree.err, HasSubstr("--use-hook (project) requires a Git repository at " + w_.string()));
  EXPECT_EQ(worktree.out, "installed skill: " + skill_md(w_.string() + "/.claude/skills") + "\n");
  fs::remove(w_ / ".git");

  struct Case {
    const char* name;
    std::optional<std::string> before;
    mode_t before_mode;
    int status;
    std::string line;  // the hook's line on standard output, or the error
    std::string after;
    mode_t after_mode;
  };
  const Case cases[] = {
      {"none yet", std::nullopt, 0, 0, "installed post-commit hook: " + hook.string(), hook_text(), 0755},
      {"ours, older", kOwnOldHook, 0600, 0, "installed post-commit hook: " + hook.string(), hook_text(), 0755},
      {"ours, current", hook_text(), 0700, 0, "post-commit hook up to date: " + hook.string(), hook_text(), 0700},
      {"someone else's", kForeignHook, 0750, 1,
       "Error: refusing to overwrite existing post-commit hook at " + hook.string() +
           "; remove it first or chain our hook manually",
       kForeignHook, 0750},
      {"one of the user's that chains ours", kChainingHook, 0700, 1,
       "Error: refusing to overwrite existing post-commit hook at " + hook.string() +
           "; remove it first or chain our hook manually",
       kChainingHook, 0700},
      {"our header after other bytes", "\xff\xfe" + kOwnOldHook, 0644, 1,
       "Error: refusing to overwrite existing post-commit hook at " + hook.string() +
           "; remove it first or chain our hook manually",
       "\xff\xfe" + kOwnOldHook, 0644},
      {"our marker on another line", "#!/bin/sh\n\n# orvel-agents post-commit hook\n", 0750, 1,
       "Error: refusing to overwrite existing post-commit hook at " + hook.string() +
           "; remove it first or chain our hook manually",
       "#!/bin/sh\n\n# orvel-agents post-commit hook\n", 0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(w_ / ".git");
    fs::create_directories(w_ / ".git");
    if (c.before) {
      put(hook, *c.before);
      ASSERT_EQ(::chmod(hook.c_str(), c.before_mode), 0);
    }
    OrvelRun r = run({"install", "--use-hook", "--agent", "claude"});
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string& text = c.status == 0 ? r.out : r.err;
    EXPECT_THAT(text, HasSubstr(c.line + "\n"));
    EXPECT_TRUE(slurp(hook) == c.after);
    EXPECT_EQ(mode_of(hook), c.after_mode);
  }

  fs::remove(hook);
  fs::create_directories(hook);
  OrvelRun unreadable = run({"install", "--use-hook", "--agent", "claude"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_THAT(unreadable.err, HasSubstr("read hook " + hook.string()));
  EXPECT_TRUE(fs::is_directory(hook));
  fs::remove(hook);
  ASSERT_EQ(::mkfifo(hook.c_str(), 0600), 0);
  unreadable = run({"install", "--use-hook", "--agent", "claude"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_THAT(unreadable.err, HasSubstr("refusing to overwrite existing post-commit hook at " + hook.string()));
}

// A link on the way to the hook, or at the hook itself, is refused as a link
// on the way to a skill is: the hook is never written where it points.
TEST_F(SkillsCommand, AHookBehindALinkIsRefused) {
  const fs::path elsewhere = sandbox_.root() / "elsewhere";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path link;    // made to point at `elsewhere`
    fs::path target;  // what `elsewhere` is
  } cases[] = {
      {"a project's .git/hooks", {"install", "--use-hook", "--agent", "claude"}, w_ / ".git/hooks", "dir"},
      {"a project's .git", {"install", "--use-hook", "--agent", "claude"}, w_ / ".git", "dir"},
      {"a project's hook", {"install", "--use-hook", "--agent", "claude"}, w_ / ".git/hooks/post-commit", "file"},
      {"the user's hooks directory", {"install", "--use-hook", "--level", "user", "--agent", "claude"},
       home_ / ".config/orvel/hooks", "dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(w_ / ".git");
    fs::remove_all(home_ / ".config");
    fs::remove_all(elsewhere);
    fs::create_directories(c.link.parent_path());
    if (c.target == "dir") {
      fs::create_directories(elsewhere / "hooks");
      put(elsewhere / "post-commit", kOwnOldHook);
    } else {
      put(elsewhere, kOwnOldHook);
    }
    fs::create_symlink(elsewhere, c.link);
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: refusing to write through the symbolic link " + c.link.string() + "\n"));
    if (c.target == "dir") {
      EXPECT_TRUE(slurp(elsewhere / "post-commit") == kOwnOldHook);
      EXPECT_TRUE(fs::is_empty(elsewhere / "hooks"));
    } else {
      EXPECT_TRUE(slurp(elsewhere) == kOwnOldHook);
    }
    EXPECT_TRUE(fs::is_symlink(c.link));
  }
  EXPECT_EQ(git_global("core.hooksPath"), "");
}

TEST_F(SkillsCommand, UserHookSetsTheGlobalHooksPathEveryTime) {
  const fs::path hooks = home_ / ".config/orvel/hooks";
  put(home_ / ".gitconfig", "[core]\n\thooksPath = /elsewhere\n");
  for (const char* state : {"installed post-commit hook: ", "post-commit hook up to date: "}) {
    SCOPED_TRACE(state);
    OrvelRun r = run({"install", "--use-hook", "--level", "user", "--agent", "claude"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(state + (hooks / "post-commit").string() + "\nset core.hooksPath = " +
                                 hooks.string() + "\n"));
    EXPECT_EQ(git_global("core.hooksPath"), hooks.string() + "\n");
    EXPECT_EQ(mode_of(hooks / "post-commit"), 0755u);
    put(home_ / ".gitconfig", "");
  }
}

TEST_F(SkillsCommand, UninstallRemovesOnlyWhatBecameEmpty) {
  ASSERT_EQ(run({"install"}).status, 0);
  ASSERT_EQ(run({"install", "--skill", "orvel-identity", "--agent", "codex"}).status, 0);
  OrvelRun r = run({"--json", "uninstall"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed skill: " + skill_md(w_.string() + "/.claude/skills") + "\nremoved skill: " +
                       skill_md(w_.string() + "/.agents/skills") + "\n");
  EXPECT_FALSE(fs::exists(w_ / ".claude/skills"));
  EXPECT_TRUE(fs::is_directory(w_ / ".claude"));
  EXPECT_FALSE(fs::exists(w_ / ".agents/skills/orvel-agents"));
  EXPECT_TRUE(slurp(w_ / ".agents/skills/orvel-identity/SKILL.md") == identity_text());

  EXPECT_EQ(run({"uninstall"}).out, "skill not present: " + skill_md(w_.string() + "/.claude/skills") +
                                        "\nskill not present: " + skill_md(w_.string() + "/.agents/skills") +
                                        "\n");

  fs::create_directories(w_ / ".claude/skills/orvel-agents/SKILL.md");
  OrvelRun blocked = run({"uninstall", "--agent", "claude"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_THAT(blocked.err, HasSubstr("remove skill " + skill_md(w_.string() + "/.claude/skills")));
}

TEST_F(SkillsCommand, JsonChangesNothingForInstall) {
  OrvelRun text = run({"install", "--project", "a"}, sandbox_.root());
  OrvelRun json = run({"--json", "install", "--project", "b"}, sandbox_.root());
  ASSERT_EQ(json.status, 0) << json.err;
  std::string expected = text.out;
  for (std::size_t at; (at = expected.find(" a/")) != std::string::npos;) expected.replace(at, 3, " b/");
  EXPECT_EQ(json.out, expected);
}

class SkillsRefresh : public SkillsCommand {};

TEST_F(SkillsRefresh, NothingInstalledPrintsNothing) {
  EXPECT_EQ(run({"refresh-installed"}).out, "");
  OrvelRun json = run({"--json", "refresh-installed"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\"refreshed_skills\":[]}\n");
}

TEST_F(SkillsRefresh, RewritesDifferingCopiesUnderEveryRoot) {
  // r is a repository, and the refresh runs in r/sub.
  const fs::path r = sandbox_.root() / "r";
  const fs::path sub = r / "sub";
  fs::create_directories(r / ".git/hooks");
  put(sub / ".opencode/skills/orvel-identity/SKILL.md", "old identity\n");
  put(sub / ".claude/skills/orvel-agents/SKILL.md", agents_text());  // current: left alone
  put(sub / ".claude/skills/unknown/SKILL.md", "not a built-in\n");
  put(r / ".agents/skills/orvel-agents/SKILL.md", "old agents\n");
  put(r / ".git/hooks/post-commit", kOwnOldHook);
  put(home_ / ".codex/skills/tamsy-sources/SKILL.md", "old sources\n");
  put(home_ / ".config/orvel/hooks/post-commit", kForeignHook);

  OrvelRun first = run({"refresh-installed"}, sub);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string home = home_.string();
  EXPECT_EQ(first.out, "refreshed tamsy-sources: " + skill_md(home + "/.codex/skills", "tamsy-sources") +
                           "\nrefreshed orvel-identity: " +
                           skill_md(sub.string() + "/.opencode/skills", "orvel-identity") +
                           "\nrefreshed orvel-agents: " + skill_md(r.string() + "/.agents/skills") +
                           "\nrefreshed orvel-agents post-commit hook: " +
                           (r / ".git/hooks/post-commit").string() + "\n");
  EXPECT_TRUE(slurp(r / ".git/hooks/post-commit") == hook_text());
  EXPECT_EQ(mode_of(r / ".git/hooks/post-commit"), 0755u);
  EXPECT_EQ(slurp(home_ / ".config/orvel/hooks/post-commit"), kForeignHook);
  EXPECT_EQ(slurp(sub / ".claude/skills/unknown/SKILL.md"), "not a built-in\n");
  EXPECT_FALSE(fs::exists(sub / ".agents")) << "nothing is created";

  put(r / ".agents/skills/orvel-agents/SKILL.md", "old again\n");
  OrvelRun json = run({"--json", "refresh-installed"}, sub);
  EXPECT_EQ(json.out, "{\"refreshed_skills\":[{\"name\":\"orvel-agents\",\"path\":\"" +
                          skill_md(r.string() + "/.agents/skills") + "\",\"status\":\"replaced\"}]}\n");
}

// Only a hook that carries our header is ours to rewrite; one of the user's
// that mentions the marker, or one reached through a link, is left byte for
// byte, mode included.
TEST_F(SkillsRefresh, OnlyAHookWithOurHeaderIsRewritten) {
  const fs::path hook = w_ / ".git/hooks/post-commit";
  const fs::path elsewhere = sandbox_.root() / "elsewhere";
  struct Case {
    const char* name;
    std::string before;
    bool linked_dir;  // .git/hooks a link to `elsewhere`
    std::string out, err;
  } cases[] = {
      {"ours, outdated", kOwnOldHook, false,
       "refreshed orvel-agents post-commit hook: " + hook.string() + "\n", ""},
      {"one of the user's that chains ours", kChainingHook, false, "", ""},
      {"ours behind a linked hooks directory", kOwnOldHook, true, "",
       "warning: refusing to write through the symbolic link " + (w_ / ".git/hooks").string() +
           "; nothing behind it was refreshed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(w_ / ".git");
    fs::remove_all(elsewhere);
    fs::create_directories(w_ / ".git");
    const fs::path file = c.linked_dir ? elsewhere / "post-commit" : hook;
    put(file, c.before);
    ASSERT_EQ(::chmod(file.c_str(), 0700), 0);
    if (c.linked_dir) fs::create_directory_symlink(elsewhere, w_ / ".git/hooks");
    OrvelRun r = run({"refresh-installed"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.out.empty()) {
      EXPECT_TRUE(slurp(file) == c.before);
      EXPECT_EQ(mode_of(file), 0700u);
    } else {
      EXPECT_TRUE(slurp(file) == hook_text());
      EXPECT_EQ(mode_of(file), 0755u);
    }
  }
}

TEST_F(SkillsRefresh, AGitFileMakesARootButNoHook) {
  const fs::path r = sandbox_.root() / "r";
  put(r / ".git", "gitdir: /elsewhere\n");
  put(r / ".claude/skills/orvel-agents/SKILL.md", "old\n");
  fs::create_directories(r / "sub");
  OrvelRun in_sub = run({"refresh-installed"}, r / "sub");
  EXPECT_EQ(in_sub.status, 0) << in_sub.err;
  EXPECT_EQ(in_sub.out, "refreshed orvel-agents: " + skill_md(r.string() + "/.claude/skills") + "\n");
}

TEST_F(SkillsRefresh, AHomeThatIsAlsoTheWorkingDirectoryIsListedOnce) {
  fs::create_directories(home_ / ".git/hooks");
  put(home_ / ".claude/skills/orvel-agents/SKILL.md", "old\n");
  put(home_ / ".git/hooks/post-commit", kOwnOldHook);
  OrvelRun r = run({"refresh-installed"}, home_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "refreshed orvel-agents: " + skill_md(home_.string() + "/.claude/skills") +
                       "\nrefreshed orvel-agents post-commit hook: " + (home_ / ".git/hooks/post-commit").string() +
                       "\n");
}

TEST_F(SkillsRefresh, Failures) {
  fs::create_directories(w_ / ".claude/skills/orvel-agents/SKILL.md");
  OrvelRun dir = run({"refresh-installed"});
  EXPECT_EQ(dir.status, 1);
  EXPECT_THAT(dir.err, HasSubstr("read skill " + skill_md(w_.string() + "/.claude/skills")));
  EXPECT_EQ(dir.out, "");
  fs::remove_all(w_ / ".claude");

  const fs::path odd = sandbox_.root() / "odd\xff";
  put(odd / ".claude/skills/orvel-agents/SKILL.md", "old\n");
  OrvelRun json = run({"--json", "refresh-installed"}, odd);
  EXPECT_EQ(json.status, 1);
  EXPECT_THAT(json.err, HasSubstr("path contains invalid UTF-8 characters"));
  EXPECT_EQ(json.out, "");
  EXPECT_TRUE(slurp(odd / ".claude/skills/orvel-agents/SKILL.md") == agents_text())
      << "the rewrite stands; only the report failed";
  OrvelRun text = run({"refresh-installed"}, odd);
  EXPECT_EQ(text.out, "");
}

// The refresh rewrites what is outdated but passes a link by, naming it once.
TEST_F(SkillsRefresh, ASkillBehindALinkIsNamedAndLeftAlone) {
  const fs::path victim = sandbox_.root() / "victim";
  put(victim / "skills/orvel-agents/SKILL.md", "old agents\n");
  put(victim / "skills/orvel-identity/SKILL.md", "old identity\n");
  fs::create_directories(w_);
  fs::create_directory_symlink("../victim", w_ / ".claude");
  put(w_ / ".agents/skills/orvel-agents/SKILL.md", "old\n");
  fs::create_directories(home_ / ".codex/skills");
  fs::create_symlink(victim / "skills/orvel-agents/SKILL.md", home_ / ".codex/skills/orvel-agents");
  put(home_ / ".codex/skills/tamsy-sources/x", "");
  fs::create_symlink(victim / "skills/orvel-agents/SKILL.md", home_ / ".codex/skills/tamsy-sources/SKILL.md");
  const auto before = tree(victim);

  OrvelRun r = run({"refresh-installed"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "refreshed orvel-agents: " + skill_md(w_.string() + "/.agents/skills") + "\n");
  const std::string refusal = "warning: refusing to write through the symbolic link ";
  const std::string unrefreshed = "; nothing behind it was refreshed\n";
  EXPECT_EQ(r.err, refusal + (home_ / ".codex/skills/orvel-agents").string() + unrefreshed + refusal +
                       skill_md((home_ / ".codex/skills").string(), "tamsy-sources") + unrefreshed + refusal +
                       (w_ / ".claude").string() + unrefreshed);
  EXPECT_EQ(tree(victim), before);
  EXPECT_TRUE(fs::is_symlink(home_ / ".codex/skills/tamsy-sources/SKILL.md"));
}

// A FIFO at one installed skill is passed by like a link: the run neither
// waits on it nor stops at it, the other copies are rewritten, and standard
// output (which `update` reads) still lists them.
TEST_F(SkillsRefresh, ASpecialFileAtASkillIsNamedAndTheRunGoesOn) {
  const fs::path dir = w_ / ".claude/skills";
  put(skill_md(dir.string()), "old agents\n");
  fs::create_directories(dir / "orvel-identity");
  const fs::path fifo = skill_md(dir.string(), "orvel-identity");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  put(skill_md(dir.string(), "tamsy-sources"), "old sources\n");

  OrvelRun r = run({"refresh-installed"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "refreshed orvel-agents: " + skill_md(dir.string()) + "\nrefreshed tamsy-sources: " +
                       skill_md(dir.string(), "tamsy-sources") + "\n");
  EXPECT_EQ(r.err, "warning: " + fifo.string() + " is not a regular file; it was not refreshed\n");
  EXPECT_TRUE(slurp(skill_md(dir.string())) == agents_text());
  EXPECT_TRUE(slurp(skill_md(dir.string(), "tamsy-sources")) ==
              skills::builtin_skill_text(BuiltinSkill::kTamsySources));
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
}

// The names of the temporaries in `dir`, sorted.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(".SKILL.md.tmp-") ||
        it->path().filename().string().starts_with(".post-commit.tmp-"))
      names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class SkillsStopped : public SkillsCommand {
 protected:
  // A signal sent by the program to itself at the first `call` on a path
  // holding `path`, so that the stop comes at one step and not another.
  void signal_at(const std::string& call, const std::string& path, int signal) {
    sandbox_.set_env("LD_PRELOAD", SIGNAL_AT_SHIM);
    // The shim comes before the sanitizers' runtime, which they would
    // otherwise refuse.
    sandbox_.set_env("ASAN_OPTIONS", "verify_asan_link_order=0");
    sandbox_.set_env("SIGNAL_AT_CALL", call);
    sandbox_.set_env("SIGNAL_AT_PATH", path);
    sandbox_.set_env("SIGNAL_AT_SIGNAL", std::to_string(signal));
  }
  void no_signal() { sandbox_.set_env("SIGNAL_AT_CALL", std::nullopt); }

  const fs::path claude_ = w_ / ".claude/skills/orvel-agents";
  const fs::path agents_ = w_ / ".agents/skills/orvel-agents";
};

// An install stopped between two skill folders, by each signal that ends
// it, at the step the stop comes: once a folder's new bytes are written but
// not in place, its temporary goes and it keeps its old copy; once they
// are going in, they are in. The line names the agents that have the new
// copy and, for an install left part way, the command that finishes it,
// which does so from any folder; no temporary is left in any folder.
TEST_F(SkillsStopped, EachFolderHoldsTheOldCopyOrTheNewAndTheLineSaysWhichAgentsHaveIt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string call, path;
    int signal;
    bool claude_new, agents_new;
    std::string line;
  };
  const std::string finish = "; run `orvel skills install --level project " + shell_option("--project", w_.native());
  const std::string first_only = "stopped: skill orvel-agents installed for claude; not for codex, opencode "
                                 "(unchanged)" + finish + "` to finish\n";
  const std::string both = "stopped: skill orvel-agents installed for claude, codex, opencode";
  const Case cases[] = {
      {"Ctrl-C", {"install"}, "fsync", "/.agents/skills/", SIGINT, true, false, first_only},
      {"TERM", {"install"}, "fsync", "/.agents/skills/", SIGTERM, true, false, first_only},
      {"HUP", {"install"}, "fsync", "/.agents/skills/", SIGHUP, true, false, first_only},
      {"QUIT", {"install"}, "fsync", "/.agents/skills/", SIGQUIT, true, false, first_only},
      {"in the first folder",
       {"install"}, "fsync", "/.claude/skills/", SIGTERM, false, false,
       "stopped: skill orvel-agents not installed for claude, codex, opencode (unchanged)\n"},
      {"as the second copy goes in",
       {"install"}, "renameat", "/.agents/skills/orvel-agents/SKILL.md", SIGINT, true, true, both + "\n"},
      {"in the hook",
       {"install", "--use-hook"}, "fsync", "/.git/hooks/", SIGTERM, true, true,
       both + "; post-commit hook unchanged" + finish + " --use-hook` to finish\n"},
      {"as the hook goes in",
       {"install", "--use-hook"}, "renameat", "/.git/hooks/post-commit", SIGINT, true, true,
       both + "; post-commit hook installed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(w_);
    put(claude_ / "SKILL.md", "old\n");
    put(agents_ / "SKILL.md", "old\n");
    fs::create_directories(w_ / ".git/hooks");
    signal_at(c.call, c.path, c.signal);

    const OrvelRun r = run(c.args);
    EXPECT_EQ(r.signal, c.signal) << r.err;
    EXPECT_EQ(r.err, c.line);
    EXPECT_TRUE(slurp(claude_ / "SKILL.md") == (c.claude_new ? agents_text() : "old\n"));
    EXPECT_TRUE(slurp(agents_ / "SKILL.md") == (c.agents_new ? agents_text() : "old\n"));
    for (const fs::path& dir : {claude_, agents_, w_ / ".git/hooks"}) EXPECT_THAT(temporaries(dir), IsEmpty()) << dir;

    const std::size_t named = c.line.find("; run `orvel ");
    if (named == std::string::npos) continue;
    // Run as the user would paste it, by a shell, from another folder.
    no_signal();
    sandbox_.set_env("LD_PRELOAD", std::nullopt);
    const std::string command = c.line.substr(named + 13, c.line.rfind('`') - named - 13);
    ProcessRequest shell;
    shell.argv = {"/bin/sh", "-c", "\"$0\" " + command, sandbox_.binary()};
    shell.env = sandbox_.env();
    shell.cwd = sandbox_.root().string();
    shell.stdin_mode = StdinMode::Null;
    shell.stdout_mode = OutputMode::Capture;
    shell.stderr_mode = OutputMode::Capture;
    const Result<ProcessOutput> finished = run_process(shell);
    ASSERT_TRUE(finished.ok()) << finished.error().report();
    EXPECT_TRUE(finished->success()) << finished->err;
    EXPECT_TRUE(slurp(claude_ / "SKILL.md") == agents_text());
    EXPECT_TRUE(slurp(agents_ / "SKILL.md") == agents_text());
    const bool hooked = std::find(c.args.begin(), c.args.end(), "--use-hook") != c.args.end();
    EXPECT_EQ(fs::exists(w_ / ".git/hooks/post-commit"), hooked);
  }
}

// SIGKILL cannot be caught: the temporary it leaves is removed by the next
// uninstall or install, and only it. A file that merely looks like one (a
// user's notes, one a live writer holds, a link) stays, and so does what the
// link names.
TEST_F(SkillsStopped, TheNextRunRemovesWhatAKilledInstallLeft) {
  const fs::path outside = sandbox_.root() / "outside.md";
  for (const std::string verb : {"uninstall", "install"}) {
    SCOPED_TRACE(verb);
    fs::remove_all(w_);
    put(agents_ / "SKILL.md", "old\n");
    put(outside, "theirs\n");
    signal_at("fsync", "/.agents/skills/", SIGKILL);
    EXPECT_EQ(run({"install"}).status, -1);
    const std::vector<std::string> left = temporaries(agents_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(slurp(agents_ / "SKILL.md"), "old\n");
    no_signal();

    // The killed writer's process id, in a link of the same form.
    const std::string killed = left[0].substr(0, left[0].rfind('-'));
    std::vector<std::string> alike = {".SKILL.md.tmp-notes",
                                      ".SKILL.md.tmp-" + std::to_string(::getpid()) + "-0123456789abcdef",
                                      killed + "-fedcba9876543210"};
    put(agents_ / alike[0], "mine\n");
    put(agents_ / alike[1], "being written\n");
    fs::create_symlink(outside, agents_ / alike[2]);
    std::sort(alike.begin(), alike.end());

    const OrvelRun r = run({verb, "--agent", "codex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(temporaries(agents_), alike);
    EXPECT_EQ(slurp(outside), "theirs\n");
    EXPECT_EQ(fs::exists(agents_ / "SKILL.md"), verb == "install");
  }
}

}  // namespace
}  // namespace orvel::testing

#include "src/skills/install.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "lib/base/async/ready.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/skill_files/builtin.h"
#include "src/skill_files/files.h"
#include "src/skills/skills.h"
#include "src/skills/stopped_install.h"
#include "src/sys/git_config.h"

namespace orvel::skills {

namespace {

namespace fs = std::filesystem;
using cli::AgentEcosystem;
using cli::SkillLevel;

// Indexed by `AgentEcosystem` without `all`: Codex and opencode share the
// portable `.agents/skills` in a project, but each has its own under $HOME.
constexpr std::array<std::string_view, 3> kProjectDirs = {".claude/skills", ".agents/skills",
                                                          ".agents/skills"};
constexpr std::array<std::string_view, 3> kUserDirs = {".claude/skills", ".codex/skills",
                                                       ".config/opencode/skills"};

struct AgentsDir {
  std::string_view dir;
  std::vector<std::string> agents;
};

std::vector<AgentsDir> relative_dirs(AgentEcosystem agent, SkillLevel level) {
  const auto& table = level == SkillLevel::kProject ? kProjectDirs : kUserDirs;
  std::vector<AgentsDir> dirs;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto each = static_cast<AgentEcosystem>(i);
    if (agent != AgentEcosystem::kAll && agent != each) continue;
    auto shared = std::find_if(dirs.begin(), dirs.end(), [&](const AgentsDir& d) { return d.dir == table[i]; });
    if (shared == dirs.end()) shared = dirs.insert(dirs.end(), AgentsDir{table[i], {}});
    shared->agents.push_back(cli::value_name(each));
  }
  return dirs;
}

// The agents of `targets`, in order: "claude, codex, opencode".
std::string agents_of(std::span<const SkillTarget> targets) {
  std::string names;
  for (const SkillTarget& target : targets) {
    for (const std::string& agent : target.agents) names += (names.empty() ? "" : ", ") + agent;
  }
  return names;
}

// What a stop says once the first `done` targets hold the new copy: the
// others hold what they held before the run.
std::string stopped_line(const ResolvedScope& scope, std::size_t done) {
  const std::span<const SkillTarget> targets(scope.targets);
  const std::string skill = "stopped: skill " + cli::value_name(targets.front().skill);
  if (done == 0) return skill + " not installed for " + agents_of(targets) + " (unchanged)";
  std::string line = skill + " installed for " + agents_of(targets.first(done));
  if (done < targets.size()) line += "; not for " + agents_of(targets.subspan(done)) + " (unchanged)";
  return line;
}

// The command that finishes an install a stop left part way, in backquotes:
// this one with its scope spelled out, so that it does the same from any
// folder.
std::string finish_command(const cli::InstallArgs& args, const ResolvedScope& scope) {
  std::string command = "orvel skills install " + shell_option("--level", cli::value_name(scope.level));
  if (scope.level == SkillLevel::kProject) {
    std::error_code ec;
    const fs::path root = fs::absolute(scope.root, ec);
    command += " " + shell_option("--project", (ec ? scope.root : root).native());
  }
  if (args.scope.agent != AgentEcosystem::kAll)
    command += " " + shell_option("--agent", cli::value_name(args.scope.agent));
  if (args.scope.skill != cli::BuiltinSkill::kOrvelAgents)
    command += " " + shell_option("--skill", cli::value_name(args.scope.skill));
  if (args.use_hook) command += " --use-hook";
  return "`" + command + "`";
}

// `line` for a stop that left the install part way.
std::string unfinished(std::string line, const std::string& finish) { return line + "; run " + finish + " to finish"; }

Status print_line(Output& out, std::string_view label, const fs::path& path) {
  return out.write_line(std::string(label) + shown(path));
}

// The skill directory itself, reached without following a link.
Result<SkillDirWalk> walk_to(const SkillTarget& target, bool create) {
  Result<SkillDirWalk> walk = SkillDirWalk::open(target.root, target.below, create);
  if (!walk) {
    const std::string what = create ? "create skill directory " : "remove skill ";
    return std::move(walk).error().context(what + shown(create ? target.skill_dir : target.skill_md));
  }
  if (walk->stop() == SkillDirWalk::Stop::kLink) return link_refusal(walk->at());
  return walk;
}

// A stop from here on says `after`: the target holds the new copy.
Status install_target(const SkillTarget& target, StoppedInstall& stop, std::string after, Output& out) {
  ORVEL_ASSIGN_OR_RETURN(SkillDirWalk dir, walk_to(target, true));
  dir.remove_leftovers(kSkillFile);
  const std::string_view text = builtin_skill_text(target.skill);
  // Anything but an exact copy (missing, unreadable, edited, a link) is
  // replaced: the installed file is ours, not a place for notes.
  if (Result<std::optional<RegularFileRead>> current = dir.read(kSkillFile);
      current && *current && !(*current)->refused && (*current)->bytes == text) {
    stop.say(std::move(after));
    return print_line(out, "skill up to date: ", target.skill_md);
  }
  Result<StagedFile> staged = dir.stage(kSkillFile, text);
  if (!staged) return std::move(staged).error().context("write skill " + shown(target.skill_md));
  if (Status placed = stop.commit(*staged, std::move(after)); !placed)
    return std::move(placed).error().context("write skill " + shown(target.skill_md));
  return print_line(out, "installed skill: ", target.skill_md);
}

// False when there was no file to remove.
Result<bool> remove_skill_file(const SkillDirWalk& dir, const SkillTarget& target) {
  if (dir.stop() == SkillDirWalk::Stop::kMissing) return false;
  Status removed = dir.remove(kSkillFile);
  if (removed) return true;
  if (removed.error().os_code() == ENOENT) return false;
  return std::move(removed).error().context("remove skill " + shown(target.skill_md));
}

// Git's own write: a stop while it runs lets it finish, and says whether
// the file then holds it.
Status set_global_hooks_path(const fs::path& dir, StoppedInstall& stop, const std::string& hook_installed,
                             const std::string& finish, Output& out) {
  GitConfigChange change(unfinished(hook_installed + ", core.hooksPath unchanged", finish));
  stop.say_by([&change] { return change.line(); });
  Status ran = change.write({"config", "--global", "core.hooksPath", dir.native()},
                            hook_installed + ", core.hooksPath set");
  stop.say(change.line());
  ORVEL_TRY(std::move(ran));
  return print_line(out, "set core.hooksPath = ", dir);
}

// The post-commit hook of `scope`, after its skills are in place: written
// (mode 0755) where there is none or ours is outdated, refused where the
// file there is not ours or a directory on the way is a link. `installed`
// is what a stop says of the skills, `finish` the command that completes
// the install.
Status install_hook(const ResolvedScope& scope, const EnvPort& env, StoppedInstall& stop,
                    const std::string& installed, const std::string& finish, Output& out) {
  stop.say(unfinished(installed + "; post-commit hook unchanged", finish));
  HookPlace place;
  if (scope.level == SkillLevel::kUser) {
    std::optional<std::string> home = env.var_non_empty("HOME");
    if (!home) return Error("HOME is required for --use-hook --level user");
    place = user_hook_place(*home);
  } else {
    // A linked worktree's `.git` file names a directory shared with other
    // worktrees; a hook there would reach beyond this checkout.
    std::error_code ec;
    if (!fs::is_directory(scope.root / ".git", ec))
      return Error("--use-hook (project) requires a Git repository at " + shown(scope.root));
    place = project_hook_place(scope.root);
  }
  const fs::path hook = place.file();
  Result<SkillDirWalk> dir = SkillDirWalk::open(place.root, place.below, true);
  if (!dir) return std::move(dir).error().context("create hooks directory " + shown(place.dir()));
  if (dir->stop() == SkillDirWalk::Stop::kLink) return link_refusal(dir->at());
  dir->remove_leftovers(kHookFile);

  Result<std::optional<RegularFileRead>> current = dir->read(kHookFile);
  if (!current && current.error().os_code() == ELOOP) return link_refusal(hook);
  if (!current) return std::move(current).error().context("read hook " + shown(hook));
  // Never replaced unread: a FIFO or an oversized file there is not ours.
  if (*current && ((*current)->refused || !is_own_hook((*current)->bytes)))
    return Error("refusing to overwrite existing post-commit hook at " + shown(hook) +
                 "; remove it first or chain our hook manually");
  const std::string hook_installed = installed + "; post-commit hook installed";
  const std::string hook_said = scope.level == SkillLevel::kUser
                                    ? unfinished(hook_installed + ", core.hooksPath unchanged", finish)
                                    : hook_installed;
  if (*current && (*current)->bytes == POST_COMMIT_HOOK) {
    stop.say(hook_said);
    ORVEL_TRY(print_line(out, "post-commit hook up to date: ", hook));
  } else {
    Result<StagedFile> staged = dir->stage(kHookFile, POST_COMMIT_HOOK, kHookMode, true);
    if (!staged) return std::move(staged).error().context("write hook " + shown(hook));
    if (Status placed = stop.commit(*staged, hook_said); !placed)
      return std::move(placed).error().context("write hook " + shown(hook));
    ORVEL_TRY(print_line(out, "installed post-commit hook: ", hook));
  }
  if (scope.level == SkillLevel::kUser) return set_global_hooks_path(place.dir(), stop, hook_installed, finish, out);
  return {};
}

}  // namespace

bool level_given_explicitly(std::span<const std::string> words) {
  for (const std::string& word : words) {
    if (!is_valid_utf8(word)) continue;
    if (word == "--level" || word.starts_with("--level=")) return true;
  }
  return false;
}

Result<ResolvedScope> resolve_skill_dirs(const cli::ScopeArgs& args, bool level_explicit,
                                         const EnvPort& env) {
  ResolvedScope scope;
  scope.level = args.level;
  if (args.level == SkillLevel::kUser) {
    std::optional<std::string> home = env.var_non_empty("HOME");
    if (!home) return Error("HOME is required for --level user");
    scope.root = *home;
  } else if (args.project) {
    scope.root = *args.project;
  } else if (level_explicit) {
    return Error("--level project requires --project <path>");
  } else {
    Result<std::string> cwd = env.current_dir();
    if (!cwd) return std::move(cwd).error().context("determine current directory for project install");
    scope.root = *cwd;
  }
  const std::string name(cli::value_name(args.skill));
  for (AgentsDir& dir : relative_dirs(args.agent, args.level)) {
    SkillTarget target;
    target.agents = std::move(dir.agents);
    target.root = scope.root;
    target.below = fs::path(dir.dir) / name;
    target.skills_dir = scope.root / dir.dir;
    target.skill_dir = target.skills_dir / name;
    target.skill_md = target.skill_dir / kSkillFile;
    target.skill = args.skill;
    scope.targets.push_back(std::move(target));
  }
  return scope;
}

Status install_skill(const cli::InstallArgs& args, bool level_explicit, const EnvPort& env, Output& out) {
  if (args.use_hook && args.scope.skill != cli::BuiltinSkill::kOrvelAgents)
    return Error("--use-hook is only supported for --skill orvel-agents");
  ORVEL_ASSIGN_OR_RETURN(ResolvedScope scope, resolve_skill_dirs(args.scope, level_explicit, env));
  const std::string finish = finish_command(args, scope);
  StoppedInstall stop(stopped_line(scope, 0));
  for (std::size_t i = 0; i < scope.targets.size(); ++i) {
    const bool whole = i + 1 == scope.targets.size() && !args.use_hook;
    std::string after = stopped_line(scope, i + 1);
    ORVEL_TRY(install_target(scope.targets[i], stop, whole ? std::move(after) : unfinished(after, finish), out));
  }
  if (!args.use_hook) return {};
  return install_hook(scope, env, stop, stopped_line(scope, scope.targets.size()), finish, out);
}

Status uninstall_skill(const cli::ScopeArgs& args, bool level_explicit, const EnvPort& env,
                       Output& out) {
  ORVEL_ASSIGN_OR_RETURN(ResolvedScope scope, resolve_skill_dirs(args, level_explicit, env));
  for (const SkillTarget& target : scope.targets) {
    ORVEL_ASSIGN_OR_RETURN(SkillDirWalk dir, walk_to(target, false));
    if (dir.stop() == SkillDirWalk::Stop::kNone) dir.remove_leftovers(kSkillFile);
    ORVEL_ASSIGN_OR_RETURN(bool present, remove_skill_file(dir, target));
    if (!present) {
      ORVEL_TRY(print_line(out, "skill not present: ", target.skill_md));
      continue;
    }
    ORVEL_TRY(print_line(out, "removed skill: ", target.skill_md));
    // Only empty directories go: other skills and files keep theirs, and
    // nothing above the skills directory is ours to remove.
    dir.remove_empty_dirs(2);
  }
  return {};
}

}  // namespace orvel::skills

namespace orvel {

boost::asio::awaitable<Status> run_skills_install(RunContext& run, cli::SkillsCommand::Install install) {
  return async::ready(skills::install_skill(install.args, skills::level_given_explicitly(run.words),
                                            os_env(), run.out));
}

}  // namespace orvel

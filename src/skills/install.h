#pragma once

// `skills install` and `skills uninstall`: one built-in skill into, or out of,
// the directories where agent harnesses look for skills.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "src/cli/value_sets.h"
#include "src/program/output.h"
#include "src/skills/command.h"
#include "src/sys/env.h"

namespace orvel::skills {

/// One place where one skill lives.
struct SkillTarget {
  /// The project or home directory the skill goes under.
  std::filesystem::path root;
  /// `skill_dir` relative to `root`: the directories that must not be links.
  std::filesystem::path below;
  std::filesystem::path skills_dir;
  std::filesystem::path skill_dir;
  std::filesystem::path skill_md;
  cli::BuiltinSkill skill;
  /// The agents that read this skills directory, as `--agent` names them.
  std::vector<std::string> agents;
};

/// Where a command's skill goes: under the project or the home directory.
struct ResolvedScope {
  std::filesystem::path root;
  cli::SkillLevel level;
  /// One per skills directory of the ecosystem, in the order they are handled.
  std::vector<SkillTarget> targets;
};

/// Whether the command line named the level itself (`--level` or
/// `--level=…`). Only these words count: the alias `--scope` with the value
/// `project` means the same as no level at all, so the current directory
/// stands in for `--project`.
bool level_given_explicitly(std::span<const std::string> words);

/// The root and targets of `args`. `level_explicit` is what
/// `level_given_explicitly` found.
Result<ResolvedScope> resolve_skill_dirs(const cli::ScopeArgs& args, bool level_explicit,
                                         const EnvPort& env);

/// The whole `install` command. A signal that ends it says which agents
/// have the new copy; every skill folder holds the old copy or the new one.
Status install_skill(const cli::InstallArgs& args, bool level_explicit, const EnvPort& env, Output& out);

/// The whole `uninstall` command.
Status uninstall_skill(const cli::ScopeArgs& args, bool level_explicit, const EnvPort& env,
                       Output& out);

}  // namespace orvel::skills

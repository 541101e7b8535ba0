#pragma once

// The record a `skills` command line becomes.

#include <filesystem>
#include <optional>
#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {

/// Where one skill goes or comes from; `install` and `uninstall` share it so
/// that both name their targets the same way.
struct ScopeArgs {
  /// As typed: neither made absolute nor checked.
  std::optional<std::filesystem::path> project;
  SkillLevel level = SkillLevel::kProject;
  AgentEcosystem agent = AgentEcosystem::kAll;
  BuiltinSkill skill = BuiltinSkill::kOrvelAgents;
};

struct InstallArgs {
  ScopeArgs scope;
  bool use_hook = false;
};

struct SkillsCommand {
  struct Install {
    InstallArgs args;
  };
  struct Uninstall {
    ScopeArgs args;
  };
  struct RefreshInstalled {};
  using Verb = std::variant<Install, Uninstall, RefreshInstalled>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<SkillsCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

// The `skills` group.

#include <optional>
#include <string>
#include <utility>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/skills/command.h"

namespace orvel::cli {
namespace {

const defs::VerbTable<SkillsCommand::Verb> kVerbs{{{
    {"install", "Install a bundled Orvel skill into local agent skill directories"},
    {"uninstall", "Remove a bundled Orvel skill from local agent skill directories"},
    {"refresh-installed", "Refresh only already-installed bundled skills after a CLI update",
     true},
}}};

/// The four options `install` and `uninstall` share, so both name their
/// targets the same way.
Command with_scope_args(Command c) {
  Arg project = defs::option("project",
                             "Target project directory (project scope only). Defaults to the "
                             "current working directory when `--level`/`--scope` is not given "
                             "explicitly");
  project.kind = ValueKind::kOsText;
  Arg level = defs::choice(defs::option("level", "Operate on the project (default) or the current user"),
                           value_set<SkillLevel>());
  level.long_help =
      "Operate on the project (default) or the current user.\n\n`--scope` is accepted as an "
      "alias for `--level`.";
  level.visible_aliases = {"scope"};
  level.default_value = value_name(SkillLevel::kProject);
  Arg agent = defs::choice(defs::option("agent", "Which agent ecosystems to target (default: all)"),
                           value_set<AgentEcosystem>());
  agent.default_value = value_name(AgentEcosystem::kAll);
  Arg skill = defs::choice(defs::option("skill", "Which bundled skill to install or uninstall"),
                           value_set<BuiltinSkill>());
  skill.default_value = value_name(BuiltinSkill::kOrvelAgents);
  return c.add(std::move(project)).add(std::move(level)).add(std::move(agent)).add(std::move(skill));
}

Result<ScopeArgs> read_scope_args(const ArgMatches& m) {
  ScopeArgs r;
  if (std::optional<std::string> project = m.value("project")) r.project = std::move(*project);
  ORVEL_ASSIGN_OR_RETURN(r.level, defs::required_choice<SkillLevel>(m, "level"));
  ORVEL_ASSIGN_OR_RETURN(r.agent, defs::required_choice<AgentEcosystem>(m, "agent"));
  ORVEL_ASSIGN_OR_RETURN(r.skill, defs::required_choice<BuiltinSkill>(m, "skill"));
  return r;
}

struct ReadArgs {
  Result<SkillsCommand::Install> operator()(std::type_identity<SkillsCommand::Install>,
                                            const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(ScopeArgs scope, read_scope_args(m));
    return SkillsCommand::Install{InstallArgs{std::move(scope), m.flag("use_hook")}};
  }
  Result<SkillsCommand::Uninstall> operator()(std::type_identity<SkillsCommand::Uninstall>,
                                              const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(ScopeArgs scope, read_scope_args(m));
    return SkillsCommand::Uninstall{std::move(scope)};
  }
  Result<SkillsCommand::RefreshInstalled> operator()(
      std::type_identity<SkillsCommand::RefreshInstalled>, const ArgMatches&) const {
    return SkillsCommand::RefreshInstalled{};
  }
};

}  // namespace

Command SkillsCommand::augment_subcommands(Command cmd) {
  cmd.add(with_scope_args(defs::verb(kVerbs.of<Install>()))
              .add(defs::flag("use_hook",
                              "Also install a deterministic post-commit Git hook that writes a "
                              "note after every commit (the fallback for users who don't trust "
                              "the skill to fire). Refuses to overwrite a foreign existing "
                              "post-commit hook")));
  cmd.add(with_scope_args(defs::verb(kVerbs.of<Uninstall>())));
  cmd.add(defs::verb(kVerbs.of<RefreshInstalled>()));
  return cmd;
}

Result<SkillsCommand> SkillsCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<SkillsCommand>(m, kVerbs, ReadArgs{});
}

}  // namespace orvel::cli

// The `skills` group.

#include <array>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/skills/command.h"

namespace orvel::cli {
namespace {

const std::array<defs::VerbDef, 3> kVerbs{{
    {"install", "Install a bundled Orvel skill into local agent skill directories"},
    {"uninstall", "Remove a bundled Orvel skill from local agent skill directories"},
    {"refresh-installed", "Refresh only already-installed bundled skills after a CLI update",
     true},
}};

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

}  // namespace

Command SkillsCommand::augment_subcommands(Command cmd) {
  cmd.add(with_scope_args(defs::verb(kVerbs[0]))
              .add(defs::flag("use_hook",
                              "Also install a deterministic post-commit Git hook that writes a "
                              "note after every commit (the fallback for users who don't trust "
                              "the skill to fire). Refuses to overwrite a foreign existing "
                              "post-commit hook")));
  cmd.add(with_scope_args(defs::verb(kVerbs[1])));
  cmd.add(defs::verb(kVerbs[2]));
  return cmd;
}

Result<SkillsCommand> SkillsCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_leaf<SkillsCommand>(m, kVerbs);
}

}  // namespace orvel::cli

// The `skills` group.

#include <array>
#include <type_traits>
#include <utility>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/skills/command.h"

namespace orvel::cli {
namespace skills_defs {
namespace {

const defs::VerbTable<SkillsCommand::Verb> kVerbs{{{
    {"install", "Install a bundled Orvel skill into local agent skill directories", kNotAWrite},
    {"uninstall", "Remove a bundled Orvel skill from local agent skill directories", kNotAWrite},
    {"refresh-installed", "Refresh only already-installed bundled skills after a CLI update",
     kNotAWrite, true},
}}};

using defs::field;
using In = SkillsCommand::Install;
using Un = SkillsCommand::Uninstall;

/// The four options `install` and `uninstall` share, so both name their
/// targets the same way: the fields of the `ScopeArgs` that `Path` reaches,
/// then `more` after them.
template <auto... Path, class... More>
auto scope_fields(More... more) {
  Arg project = defs::option("project",
                             "Target project directory (project scope only). Defaults to the "
                             "current working directory when `--level`/`--scope` is not given "
                             "explicitly");
  project.kind = ValueKind::kOsText;
  Arg level = defs::choice(
      defs::option("level", "Operate on the project (default) or the current user"),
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
  return std::array{
      field<Path..., &ScopeArgs::project>(std::move(project)),
      field<Path..., &ScopeArgs::level>(std::move(level)),
      field<Path..., &ScopeArgs::agent>(std::move(agent)),
      field<Path..., &ScopeArgs::skill>(std::move(skill)),
      std::move(more)...,
  };
}

// The arguments of each verb, each paired with the member of the verb's record
// it fills. Every verb of the tree has an overload, so a verb added to a
// record without one does not compile.
struct Fields {
  auto operator()(std::type_identity<In>) const {
    return scope_fields<&In::args, &InstallArgs::scope>(field<&In::args, &InstallArgs::use_hook>(
        defs::flag("use_hook",
                   "Also install a deterministic post-commit Git hook that writes a note after "
                   "every commit (the fallback for users who don't trust the skill to fire). "
                   "Refuses to overwrite a foreign existing post-commit hook")));
  }
  auto operator()(std::type_identity<Un>) const { return scope_fields<&Un::args>(); }
  auto operator()(std::type_identity<SkillsCommand::RefreshInstalled>) const {
    return defs::no_fields<SkillsCommand::RefreshInstalled>();
  }
};

}  // namespace
}  // namespace skills_defs

Command SkillsCommand::augment_subcommands(Command cmd) {
  using defs::VerbDef;
  defs::for_each_verb(skills_defs::kVerbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    cmd.add(defs::add_fields(defs::verb(def), skills_defs::Fields{}(tag)));
  });
  return cmd;
}

Result<SkillsCommand> SkillsCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<SkillsCommand>(m, skills_defs::kVerbs, defs::ReadFields<skills_defs::Fields>{});
}

}  // namespace orvel::cli

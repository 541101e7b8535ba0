// The `agents` group.

#include <array>
#include <string>
#include <type_traits>

#include "src/agents/command.h"
#include "src/cli/defs.h"

namespace orvel::cli {
namespace agents_defs {
namespace {

using Show = AgentsCommand::Show;

const defs::VerbTable<AgentsCommand::Verb> kVerbs{{{
    {"show", "Show parsed orvel-agents metadata for a commit", kNotAWrite},
}}};

// The arguments of each verb, each paired with the member of its record it fills.
struct Fields {
  auto operator()(std::type_identity<Show>) const {
    return std::array{
        defs::field<&Show::repo>(defs::positional("repo", "Repository in owner/name form", true)),
        defs::field<&Show::commit>(defs::positional("commit", "Commit SHA to inspect", true)),
    };
  }
};

}  // namespace
}  // namespace agents_defs

Command AgentsCommand::augment_subcommands(Command cmd) {
  return cmd.add(
      defs::add_fields(defs::verb(agents_defs::kVerbs.of<Show>()), agents_defs::Fields{}(std::type_identity<Show>{})));
}

Result<AgentsCommand> AgentsCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<AgentsCommand>(m, agents_defs::kVerbs, defs::ReadFields<agents_defs::Fields>{});
}

}  // namespace orvel::cli

// The `agents` group.

#include <array>
#include <string>
#include <type_traits>

#include "src/agents/command.h"
#include "src/cli/defs.h"

namespace orvel::cli {
namespace {

using Show = AgentsCommand::Show;

const defs::VerbTable<AgentsCommand::Verb> kVerbs{{{
    {"show", "Show parsed orvel-agents metadata for a commit"},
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

Command AgentsCommand::augment_subcommands(Command cmd) {
  return cmd.add(
      defs::add_fields(defs::verb(kVerbs.of<Show>()), Fields{}(std::type_identity<Show>{})));
}

Result<AgentsCommand> AgentsCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<AgentsCommand>(m, kVerbs, defs::ReadFields<Fields>{});
}

}  // namespace orvel::cli

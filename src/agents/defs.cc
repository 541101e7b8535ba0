// The `agents` group.

#include <string>
#include <type_traits>

#include "src/agents/command.h"
#include "src/cli/defs.h"

namespace orvel::cli {
namespace {

const defs::VerbTable<AgentsCommand::Verb> kVerbs{{{
    {"show", "Show parsed orvel-agents metadata for a commit"},
}}};

struct ReadArgs {
  Result<AgentsCommand::Show> operator()(std::type_identity<AgentsCommand::Show>,
                                         const ArgMatches& m) const {
    AgentsCommand::Show r;
    ORVEL_ASSIGN_OR_RETURN(r.repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(r.commit, m.required_value("commit"));
    return r;
  }
};

}  // namespace

Command AgentsCommand::augment_subcommands(Command cmd) {
  Command show = defs::verb(kVerbs.of<AgentsCommand::Show>());
  show.add(defs::positional("repo", "Repository in owner/name form", true));
  show.add(defs::positional("commit", "Commit SHA to inspect", true));
  return cmd.add(std::move(show));
}

Result<AgentsCommand> AgentsCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<AgentsCommand>(m, kVerbs, ReadArgs{});
}

}  // namespace orvel::cli

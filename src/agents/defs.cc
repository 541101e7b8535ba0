// The `agents` group.

#include <array>

#include "src/agents/command.h"
#include "src/cli/defs.h"

namespace orvel::cli {
namespace {

const std::array<defs::VerbDef, 1> kVerbs{{
    {"show", "Show parsed orvel-agents metadata for a commit"},
}};

}  // namespace

Command AgentsCommand::augment_subcommands(Command cmd) {
  Command show = defs::verb(kVerbs[0]);
  show.add(defs::positional("repo", "Repository in owner/name form", true));
  show.add(defs::positional("commit", "Commit SHA to inspect", true));
  return cmd.add(std::move(show));
}

Result<AgentsCommand> AgentsCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_leaf<AgentsCommand>(m, kVerbs);
}

}  // namespace orvel::cli

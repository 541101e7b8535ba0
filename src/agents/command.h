#pragma once

// The record an `agents` command line becomes.

#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

struct AgentsCommand {
  struct Show {};
  using Verb = std::variant<Show>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<AgentsCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

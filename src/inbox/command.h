#pragma once

// The record an `inbox` command line becomes.

#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

struct InboxCommand {
  struct Ls {};
  struct Read {};
  struct Clear {};
  using Verb = std::variant<Ls, Read, Clear>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<InboxCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

#pragma once

// The record a `skills` command line becomes.

#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

struct SkillsCommand {
  struct Install {};
  struct Uninstall {};
  struct RefreshInstalled {};
  using Verb = std::variant<Install, Uninstall, RefreshInstalled>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<SkillsCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

#pragma once

// The records a `persona` command line becomes: one variant
// per verb, in the order of the group's help listing.

#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

struct PersonaTokenCommand {
  struct List {};
  struct Revoke {};
  using Verb = std::variant<List, Revoke>;
  Verb verb;
};

struct PersonaCommand {
  struct List {};
  struct Ensure {};
  struct Verify {};
  struct Unarchive {};
  struct Create {};
  struct Show {};
  struct Archive {};
  struct MergeGrants {};
  struct Browse {};
  struct BrowseApprove {};
  struct BrowseRevoke {};
  using Verb = std::variant<List, Ensure, Verify, Unarchive, Create, Show, Archive,
                            PersonaTokenCommand, MergeGrants, Browse, BrowseApprove,
                            BrowseRevoke>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<PersonaCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

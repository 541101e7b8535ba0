#pragma once

// The records a `team` command line becomes: one variant
// per verb, in the order of the group's help listing.

#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

struct TeamInviteCommand {
  struct Send {};
  struct Resend {};
  struct Revoke {};
  using Verb = std::variant<Send, Resend, Revoke>;
  Verb verb;
};

struct TeamMemberCommand {
  struct Role {};
  struct Remove {};
  using Verb = std::variant<Role, Remove>;
  Verb verb;
};

struct TeamCommand {
  struct List {};
  struct Create {};
  struct Invites {};
  struct Members {};
  struct TransferOwner {};
  using Verb = std::variant<List, Create, TeamInviteCommand, Invites, Members,
                            TeamMemberCommand, TransferOwner>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<TeamCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

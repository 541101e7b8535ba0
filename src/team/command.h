#pragma once

// The records a `team` command line becomes: one variant
// per verb, in the order of the group's help listing.

#include <optional>
#include <string>
#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {

struct TeamInviteSendArgs {
  std::string team_id;
  std::string email;
  TeamRole role = TeamRole::kReader;
};

struct TeamInviteCommand {
  struct Send {
    TeamInviteSendArgs args;
  };
  struct Resend {
    std::string invite_id;
  };
  struct Revoke {
    std::string invite_id;
  };
  using Verb = std::variant<Send, Resend, Revoke>;
  Verb verb;
};

struct TeamMemberRoleArgs {
  std::string team_id;
  std::string user_id;
  TeamRole role = TeamRole::kReader;
};

struct TeamMemberCommand {
  struct Role {
    TeamMemberRoleArgs args;
  };
  struct Remove {
    std::string team_id;
    std::string user_id;
  };
  using Verb = std::variant<Role, Remove>;
  Verb verb;
};

struct TeamCommand {
  struct List {};
  struct Create {
    std::string slug;
    std::string name;
  };
  struct Invites {
    /// Absent: the invites of every team the user owns.
    std::optional<std::string> team_id;
  };
  struct Members {
    std::string team_id;
  };
  struct TransferOwner {
    std::string team_id;
    std::string user_id;
  };
  using Verb = std::variant<List, Create, TeamInviteCommand, Invites, Members,
                            TeamMemberCommand, TransferOwner>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<TeamCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

// The `team` group.

#include <array>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/team/command.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

const std::array<VerbDef, 7> kVerbs{{
    {"list", "List teams for the parent session"},
    {"create", "Create an owned team"},
    {"invite", "Manage team invites"},
    {"invites", "List pending team invites"},
    {"members", "List team members"},
    {"member", "Modify team members"},
    {"transfer-owner", "Transfer team ownership to another user"},
}};

const std::array<VerbDef, 3> kInviteVerbs{{
    {"send", "Send an invite to an email address"},
    {"resend", "Resend a pending invite"},
    {"revoke", "Revoke a pending invite"},
}};

const std::array<VerbDef, 2> kMemberVerbs{{
    {"role", "Change a member's team role"},
    {"remove", "Remove a member from the team"},
}};

Arg required(std::string_view id) { return defs::positional(id, "", true); }

Arg role(bool is_required) {
  Arg a = defs::choice(defs::option("role", ""), value_set<TeamRole>());
  a.required = is_required;
  if (!is_required) a.default_value = value_name(TeamRole::kReader);
  return a;
}

}  // namespace

Command TeamCommand::augment_subcommands(Command cmd) {
  cmd.add(defs::verb(kVerbs[0]));
  cmd.add(defs::verb(kVerbs[1]).add(required("slug")).add(required("name")));
  Command invite = defs::group(kVerbs[2].name, kVerbs[2].about);
  invite.add(defs::verb(kInviteVerbs[0]).add(required("team_id")).add(required("email")).add(role(false)));
  invite.add(defs::verb(kInviteVerbs[1]).add(required("invite_id")));
  invite.add(defs::verb(kInviteVerbs[2]).add(required("invite_id")));
  cmd.add(std::move(invite));
  cmd.add(defs::verb(kVerbs[3]).add(defs::positional("team_id", "", false)));
  cmd.add(defs::verb(kVerbs[4]).add(required("team_id")));
  Command member = defs::group(kVerbs[5].name, kVerbs[5].about);
  member.add(defs::verb(kMemberVerbs[0]).add(required("team_id")).add(required("user_id")).add(role(true)));
  member.add(defs::verb(kMemberVerbs[1]).add(required("team_id")).add(required("user_id")));
  cmd.add(std::move(member));
  cmd.add(defs::verb(kVerbs[6]).add(required("team_id")).add(required("user_id")));
  return cmd;
}

Result<TeamCommand> TeamCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, kVerbs));
  const ArgMatches& sub = *chosen.second;
  if (chosen.first == 2) {
    ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<TeamInviteCommand>(sub, kInviteVerbs));
    return TeamCommand{std::move(r)};
  }
  if (chosen.first == 5) {
    ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<TeamMemberCommand>(sub, kMemberVerbs));
    return TeamCommand{std::move(r)};
  }
  return TeamCommand{defs::variant_at<Verb>(chosen.first)};
}

}  // namespace orvel::cli

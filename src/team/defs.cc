// The `team` group.

#include <string>
#include <utility>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/team/command.h"

namespace orvel::cli {
namespace {

const defs::VerbTable<TeamCommand::Verb> kVerbs{{{
    {"list", "List teams for the parent session"},
    {"create", "Create an owned team"},
    {"invite", "Manage team invites"},
    {"invites", "List pending team invites"},
    {"members", "List team members"},
    {"member", "Modify team members"},
    {"transfer-owner", "Transfer team ownership to another user"},
}}};

const defs::VerbTable<TeamInviteCommand::Verb> kInviteVerbs{{{
    {"send", "Send an invite to an email address"},
    {"resend", "Resend a pending invite"},
    {"revoke", "Revoke a pending invite"},
}}};

const defs::VerbTable<TeamMemberCommand::Verb> kMemberVerbs{{{
    {"role", "Change a member's team role"},
    {"remove", "Remove a member from the team"},
}}};

Arg required(std::string_view id) { return defs::positional(id, "", true); }

Arg role(bool is_required) {
  Arg a = defs::choice(defs::option("role", ""), value_set<TeamRole>());
  a.required = is_required;
  if (!is_required) a.default_value = value_name(TeamRole::kReader);
  return a;
}

struct ReadInvite {
  Result<TeamInviteCommand::Send> operator()(std::type_identity<TeamInviteCommand::Send>,
                                             const ArgMatches& m) const {
    TeamInviteSendArgs args;
    ORVEL_ASSIGN_OR_RETURN(args.team_id, m.required_value("team_id"));
    ORVEL_ASSIGN_OR_RETURN(args.email, m.required_value("email"));
    ORVEL_ASSIGN_OR_RETURN(args.role, defs::required_choice<TeamRole>(m, "role"));
    return TeamInviteCommand::Send{std::move(args)};
  }
  Result<TeamInviteCommand::Resend> operator()(std::type_identity<TeamInviteCommand::Resend>,
                                               const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("invite_id"));
    return TeamInviteCommand::Resend{std::move(id)};
  }
  Result<TeamInviteCommand::Revoke> operator()(std::type_identity<TeamInviteCommand::Revoke>,
                                               const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("invite_id"));
    return TeamInviteCommand::Revoke{std::move(id)};
  }
};

struct ReadMember {
  Result<TeamMemberCommand::Role> operator()(std::type_identity<TeamMemberCommand::Role>,
                                             const ArgMatches& m) const {
    TeamMemberRoleArgs args;
    ORVEL_ASSIGN_OR_RETURN(args.team_id, m.required_value("team_id"));
    ORVEL_ASSIGN_OR_RETURN(args.user_id, m.required_value("user_id"));
    ORVEL_ASSIGN_OR_RETURN(args.role, defs::required_choice<TeamRole>(m, "role"));
    return TeamMemberCommand::Role{std::move(args)};
  }
  Result<TeamMemberCommand::Remove> operator()(std::type_identity<TeamMemberCommand::Remove>,
                                               const ArgMatches& m) const {
    TeamMemberCommand::Remove r;
    ORVEL_ASSIGN_OR_RETURN(r.team_id, m.required_value("team_id"));
    ORVEL_ASSIGN_OR_RETURN(r.user_id, m.required_value("user_id"));
    return r;
  }
};

struct ReadTeam {
  Result<TeamCommand::List> operator()(std::type_identity<TeamCommand::List>, const ArgMatches&) const {
    return TeamCommand::List{};
  }
  Result<TeamCommand::Create> operator()(std::type_identity<TeamCommand::Create>,
                                         const ArgMatches& m) const {
    TeamCommand::Create r;
    ORVEL_ASSIGN_OR_RETURN(r.slug, m.required_value("slug"));
    ORVEL_ASSIGN_OR_RETURN(r.name, m.required_value("name"));
    return r;
  }
  Result<TeamInviteCommand> operator()(std::type_identity<TeamInviteCommand>,
                                       const ArgMatches& m) const {
    return defs::read_record<TeamInviteCommand>(m, kInviteVerbs, ReadInvite{});
  }
  Result<TeamCommand::Invites> operator()(std::type_identity<TeamCommand::Invites>,
                                          const ArgMatches& m) const {
    return TeamCommand::Invites{m.value("team_id")};
  }
  Result<TeamCommand::Members> operator()(std::type_identity<TeamCommand::Members>,
                                          const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("team_id"));
    return TeamCommand::Members{std::move(id)};
  }
  Result<TeamMemberCommand> operator()(std::type_identity<TeamMemberCommand>,
                                       const ArgMatches& m) const {
    return defs::read_record<TeamMemberCommand>(m, kMemberVerbs, ReadMember{});
  }
  Result<TeamCommand::TransferOwner> operator()(std::type_identity<TeamCommand::TransferOwner>,
                                                const ArgMatches& m) const {
    TeamCommand::TransferOwner r;
    ORVEL_ASSIGN_OR_RETURN(r.team_id, m.required_value("team_id"));
    ORVEL_ASSIGN_OR_RETURN(r.user_id, m.required_value("user_id"));
    return r;
  }
};

}  // namespace

Command TeamCommand::augment_subcommands(Command cmd) {
  cmd.add(defs::verb(kVerbs.of<List>()));
  cmd.add(defs::verb(kVerbs.of<Create>()).add(required("slug")).add(required("name")));
  Command invite = defs::group(kVerbs.of<TeamInviteCommand>().name, kVerbs.of<TeamInviteCommand>().about);
  invite.add(defs::verb(kInviteVerbs.of<TeamInviteCommand::Send>())
                 .add(required("team_id"))
                 .add(required("email"))
                 .add(role(false)));
  invite.add(defs::verb(kInviteVerbs.of<TeamInviteCommand::Resend>()).add(required("invite_id")));
  invite.add(defs::verb(kInviteVerbs.of<TeamInviteCommand::Revoke>()).add(required("invite_id")));
  cmd.add(std::move(invite));
  cmd.add(defs::verb(kVerbs.of<Invites>()).add(defs::positional("team_id", "", false)));
  cmd.add(defs::verb(kVerbs.of<Members>()).add(required("team_id")));
  Command member = defs::group(kVerbs.of<TeamMemberCommand>().name, kVerbs.of<TeamMemberCommand>().about);
  member.add(defs::verb(kMemberVerbs.of<TeamMemberCommand::Role>())
                 .add(required("team_id"))
                 .add(required("user_id"))
                 .add(role(true)));
  member.add(defs::verb(kMemberVerbs.of<TeamMemberCommand::Remove>())
                 .add(required("team_id"))
                 .add(required("user_id")));
  cmd.add(std::move(member));
  cmd.add(defs::verb(kVerbs.of<TransferOwner>()).add(required("team_id")).add(required("user_id")));
  return cmd;
}

Result<TeamCommand> TeamCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<TeamCommand>(m, kVerbs, ReadTeam{});
}

}  // namespace orvel::cli

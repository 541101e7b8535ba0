// The `team` group.

#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/team/command.h"

namespace orvel::cli {
namespace team_defs {
namespace {

// Rows follow the order of TeamCommand::Verb's alternatives, which is also the order of the help
// listing. invite and member have no write kind because with_verbs expands them into groups from
// their own tables.
const defs::VerbTable<TeamCommand::Verb> kVerbs{{{
    {"list", "List teams for the parent session", kNotAWrite},
    {"create", "Create an owned team", kWritesReply},
    {"invite", "Manage team invites"},
    {"invites", "List pending team invites", kNotAWrite},
    {"members", "List team members", kNotAWrite},
    {"member", "Modify team members"},
    {"transfer-owner", "Transfer team ownership to another user", kWritesReply},
}}};

// Same order as TeamInviteCommand::Verb: send, resend, revoke.
const defs::VerbTable<TeamInviteCommand::Verb> kInviteVerbs{{{
    {"send", "Send an invite to an email address", kWritesReply},
    {"resend", "Resend a pending invite", kWritesReply},
    {"revoke", "Revoke a pending invite", kWritesReply},
}}};

// Same order as TeamMemberCommand::Verb; remove is the only team verb here marked kWritesDone.
const defs::VerbTable<TeamMemberCommand::Verb> kMemberVerbs{{{
    {"role", "Change a member's team role", kWritesReply},
    {"remove", "Remove a member from the team", kWritesDone},
}}};

// A positional the parser requires, with empty help; every id, slug, name and email argument of
// these verbs is built with it.
Arg required(std::string_view id) { return defs::positional(id, "", true); }

// role(false) defaults to the reader value, matching the records' own kReader initialiser;
// role(true) has no default, so the user must give it.
Arg role(bool is_required) {
  Arg a = defs::choice(defs::option("role", ""), value_set<TeamRole>());
  a.required = is_required;
  if (!is_required) a.default_value = value_name(TeamRole::kReader);
  return a;
}

using defs::field;
using I = TeamInviteCommand;
using M = TeamMemberCommand;
using T = TeamCommand;

// The arguments of each verb, each paired with the member of the verb's record
// it fills. Every verb of the tree has an overload, so a verb added to a
// record without one does not compile.
struct Fields {
  // send takes team_id and email as positionals and role as optional, all filling the nested args
  // record.
  auto operator()(std::type_identity<I::Send>) const {
    return std::array{
        field<&I::Send::args, &TeamInviteSendArgs::team_id>(required("team_id")),
        field<&I::Send::args, &TeamInviteSendArgs::email>(required("email")),
        field<&I::Send::args, &TeamInviteSendArgs::role>(role(false)),
    };
  }
  auto operator()(std::type_identity<I::Resend>) const {
    return std::array{field<&I::Resend::invite_id>(required("invite_id"))};
  }
  auto operator()(std::type_identity<I::Revoke>) const {
    return std::array{field<&I::Revoke::invite_id>(required("invite_id"))};
  }

  // Unlike invite send, a role change needs --role to be given.
  auto operator()(std::type_identity<M::Role>) const {
    return std::array{
        field<&M::Role::args, &TeamMemberRoleArgs::team_id>(required("team_id")),
        field<&M::Role::args, &TeamMemberRoleArgs::user_id>(required("user_id")),
        field<&M::Role::args, &TeamMemberRoleArgs::role>(role(true)),
    };
  }
  auto operator()(std::type_identity<M::Remove>) const {
    return std::array{
        field<&M::Remove::team_id>(required("team_id")),
        field<&M::Remove::user_id>(required("user_id")),
    };
  }

  auto operator()(std::type_identity<T::List>) const { return defs::no_fields<T::List>(); }
  auto operator()(std::type_identity<T::Create>) const {
    return std::array{
        field<&T::Create::slug>(required("slug")),
        field<&T::Create::name>(required("name")),
    };
  }
  // This is the only optional positional; when it is left out, team_id stays an empty optional and
  // invites covers every team the user owns.
  auto operator()(std::type_identity<T::Invites>) const {
    return std::array{field<&T::Invites::team_id>(defs::positional("team_id", "", false))};
  }
  auto operator()(std::type_identity<T::Members>) const {
    return std::array{field<&T::Members::team_id>(required("team_id"))};
  }
  auto operator()(std::type_identity<T::TransferOwner>) const {
    return std::array{
        field<&T::TransferOwner::team_id>(required("team_id")),
        field<&T::TransferOwner::user_id>(required("user_id")),
    };
  }
};

// Every verb's record is its fields; the two nested groups read their own.
struct ReadTeam : defs::ReadFields<Fields> {
  using defs::ReadFields<Fields>::operator();
  // Invite and member are groups, so their record is read from the nested verb using its own
  // table, with this same reader used for the verbs inside.
  Result<I> operator()(std::type_identity<I>, const ArgMatches& m) const {
    return defs::read_record<I>(m, kInviteVerbs, *this);
  }
  Result<M> operator()(std::type_identity<M>, const ArgMatches& m) const {
    return defs::read_record<M>(m, kMemberVerbs, *this);
  }
};

/// Adds every verb of `verbs` to `cmd`, each with its fields.
template <class Verb>
Command with_verbs(Command cmd, const defs::VerbTable<Verb>& verbs) {
  // Each table row is visited with the type of its alternative. Group alternatives recurse with
  // their own table and become subcommand groups; every other alternative becomes a verb with the
  // fields from Fields.
  defs::for_each_verb(verbs, [&]<class Alt>(std::type_identity<Alt> tag, const defs::VerbDef& def) {
    if constexpr (std::is_same_v<Alt, I>) {
      cmd.add(with_verbs(defs::group(def.name, def.about), kInviteVerbs));
    } else if constexpr (std::is_same_v<Alt, M>) {
      cmd.add(with_verbs(defs::group(def.name, def.about), kMemberVerbs));
    } else {
      cmd.add(defs::add_fields(defs::verb(def), Fields{}(tag)));
    }
  });
  return cmd;
}

}  // namespace
}  // namespace team_defs

// Adds the seven team entries to cmd, with invite and member as nested groups of their own verbs.
Command TeamCommand::augment_subcommands(Command cmd) {
  return team_defs::with_verbs(std::move(cmd), team_defs::kVerbs);
}

// Reads the matched subcommand back into the variant; ReadTeam lets the invite and member groups
// resolve their nested verbs.
Result<TeamCommand> TeamCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<TeamCommand>(m, team_defs::kVerbs, team_defs::ReadTeam{});
}

}  // namespace orvel::cli

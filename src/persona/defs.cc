// The `persona` group.

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/persona/command.h"
#include "src/persona/receipts.h"

namespace orvel::cli {
namespace persona_defs {
namespace {

using defs::choice;
using defs::flag;
using defs::option;
using defs::positional;
using defs::repeated;
using defs::required;
using defs::VerbDef;
using P = PersonaCommand;
using PT = PersonaTokenCommand;

// Each entry lines up with the PersonaCommand::Verb alternative at the same position, from list to
// browse-revoke, giving the verb's name, its help and its write kind. The write kind is
// kNotAWrite, kWritesReply or one of the receipt kinds that the browse runners also use. The token
// entry has no write kind.
const defs::VerbTable<PersonaCommand::Verb> kVerbs{{{
    {"list", "List Agent Personas for the parent session", kNotAWrite},
    {"ensure",
     "Find-or-create this session's persona, verify it, and ensure a live token \u2014 the one "
     "idempotent provisioning verb (\u00a7" "3.4)", kWritesReply},
    {"verify", "Complete email verification with an emailed token (\u00a7" "3.6)", kWritesReply},
    {"unarchive", "Unarchive a persona so its slug is usable again (\u00a7" "3.6)", kWritesReply},
    {"create", "Create an Agent Persona", kWritesReply},
    {"show", "Show one Agent Persona", kNotAWrite},
    {"archive", "Archive one Agent Persona", kWritesReply},
    {"token",
     "Inspect and revoke a persona's machine tokens (Phase G). `mint` is gone \u2014 `ensure` is "
     "the only mint path; only `list`/`revoke` live here"},
    {"merge-grants", "Manage per-repository merge grants", kWritesReply},
    {"browse",
     "Open the browser-access login page \u2014 the persona browses Orvel products as the user "
     "would, after parent approval", kNotAWrite},
    {"browse-approve", "Approve a persona's pending browser-access request (parent action)",
     persona_receipts::kBrowseApprove},
    {"browse-revoke", "Withdraw a browser-access approval and revoke its sessions", persona_receipts::kBrowseRevoke},
}}};

// Lines up with PersonaTokenCommand::Verb in the same way: list, then revoke. revoke is marked
// kWritesDone.
const defs::VerbTable<PersonaTokenCommand::Verb> kTokenVerbs{{{
    {"list",
     "List a persona's machine tokens (metadata only; never plaintext). Slug defaults to "
     "`$ORVEL_AGENT` when omitted", kNotAWrite},
    {"revoke", "Revoke one machine token by id", kWritesDone},
}}};

constexpr std::string_view kPersonaHelp = "Persona id or slug";
// ttl_days uses kInt64 and renew_within_days uses kUint64, matching the std::int64_t and
// std::uint64_t fields they fill. The two differ only in their first member, and both leave the
// last two empty.
constexpr IntegerType kInt64{true, 64, std::nullopt, std::nullopt};
constexpr IntegerType kUint64{false, 64, std::nullopt, std::nullopt};

/// Ties the command's arguments into the group named after its record.
Command with_record_group(Command c, std::string_view id) {
  // The group is built from the arguments c holds at this point, so the fields must already have
  // been added. with_fields keeps that order.
  c.add(defs::record_group(id, c));
  return c;
}

/// A repeatable option named for one of its values; its field and value name
/// are named for the list.
Arg list_option(std::string_view id, std::string_view long_name, std::string_view help) {
  // Example: list_option("merge_grants", "merge-grant", "") is typed as a repeatable --merge-grant
  // and fills the merge_grants list.
  Arg a = repeated(option(id, help));
  a.long_name = std::string(long_name);
  return a;
}

Arg capability_list(std::string_view help) {
  // The argument is typed --capability, may repeat, and each value is checked against
  // MergeCapability's value set.
  return choice(list_option("capabilities", "capability", help), value_set<MergeCapability>());
}

Arg conflicting(Arg a, std::string_view other) {
  // The conflict is recorded on a alone. merge-grants names it on both of its options, while
  // create names it only on merge_all_current_repos, pointing at merge_grants.
  a.conflicts_with.emplace_back(other);
  return a;
}

// Shared by create, archive and merge-grants, so the option reads the same in each of them.
Arg operation_id_option() { return option("client_operation_id", ""); }

using defs::field;
using Cr = PersonaCreateArgs;
using En = PersonaEnsureArgs;
using Mg = PersonaMergeGrantArgs;
using Br = PersonaBrowseArgs;
using Ba = PersonaBrowseApproveArgs;

// The arguments of each record, each paired with the member it fills.
struct Fields {
  // List contributes no fields, so `persona list` takes no arguments.
  auto operator()(std::type_identity<P::List>) const { return defs::no_fields<P::List>(); }
  auto operator()(std::type_identity<P::Verify>) const {
    return std::array{
        field<&P::Verify::persona>(positional("persona", kPersonaHelp, true)),
        field<&P::Verify::token>(required(option("token", "The emailed verification token"))),
    };
  }
  auto operator()(std::type_identity<P::Unarchive>) const {
    return std::array{field<&P::Unarchive::persona>(positional("persona", kPersonaHelp, true))};
  }
  auto operator()(std::type_identity<P::Show>) const {
    return std::array{field<&P::Show::persona_id>(positional("persona_id", "", true))};
  }
  auto operator()(std::type_identity<P::Archive>) const {
    return std::array{
        field<&P::Archive::persona_id>(positional("persona_id", "", true)),
        field<&P::Archive::client_operation_id>(operation_id_option()),
    };
  }
  auto operator()(std::type_identity<P::BrowseRevoke>) const {
    return std::array{field<&P::BrowseRevoke::request_id>(positional(
        "request_id", "The authorization's request id (printed by browse-approve)", true))};
  }

  auto operator()(std::type_identity<PT::List>) const {
    // The slug positional is not required, so `persona token list` accepts no slug.
    return std::array{field<&PT::List::slug>(positional("slug", "", false))};
  }
  auto operator()(std::type_identity<PT::Revoke>) const {
    return std::array{field<&PT::Revoke::token_id>(positional("token_id", "", true))};
  }

  auto operator()(std::type_identity<Cr>) const {
    Arg key_path = option("git_cert_key_path",
                          "Local SSH keypair path the handed-back `orvel auth git-cert` command "
                          "should use. Omit to hand back the command with a `PATH` placeholder");
    // The kind must be set on key_path before it is moved into the array below, where this copy
    // can no longer be changed.
    key_path.kind = ValueKind::kOsText;
    return std::array{
        field<&Cr::slug>(positional("slug", "", false)),
        field<&Cr::display_name>(option("display_name", "")),
        field<&Cr::email>(option("email", "")),
        field<&Cr::icon>(option("icon",
                                "Persona icon key (navigator, scribe, \u2026) \u2014 omit to let "
                                "the server pick an unused one. Invalid keys are rejected "
                                "server-side")),
        field<&Cr::git_cert_key_path>(std::move(key_path)),
        field<&Cr::merge_grants>(list_option("merge_grants", "merge-grant", "")),
        field<&Cr::merge_all_current_repos>(
            conflicting(flag("merge_all_current_repos", ""), "merge_grants")),
        field<&Cr::capabilities>(capability_list(
            "Capability to grant on the created persona's merge-grants (repeatable): `merge`, "
            "`main-ff`, `tags`, `varno-integrator`. Defaults to merge-only")),
        field<&Cr::git_identity>(choice(option("git_identity", ""), value_set<GitIdentityScope>())),
        field<&Cr::wizard>(flag("wizard", "")),
        field<&Cr::no_input>(flag("no_input", "")),
        field<&Cr::client_operation_id>(operation_id_option()),
    };
  }
  auto operator()(std::type_identity<En>) const {
    Arg renew = defs::integer(
        option("renew_within_days", "Renew a live token when it expires within this many days"),
        kUint64);
    // The record's own default, so the two cannot drift apart.
    renew.default_value = std::to_string(En{}.renew_within_days);
    return std::array{
        field<&En::slug>(
            positional("slug", "Persona slug; defaults to `$ORVEL_AGENT` when omitted", false)),
        field<&En::display_name>(option("display_name", "")),
        field<&En::icon>(option("icon", "Persona icon key \u2014 omit to let the server pick")),
        field<&En::ttl_days>(defs::integer(
            option("ttl_days", "TTL in days for a freshly minted persona token (server-clamped)"),
            kInt64)),
        field<&En::renew_within_days>(std::move(renew)),
        field<&En::label>(option("label", "Operator-facing label stored on freshly minted tokens")),
        field<&En::email>(option(
            "email", "Explicit persona email (wins over config + derived default, \u00a7" "3.5)")),
        field<&En::print_token>(
            flag("print_token",
                 "Print the minted persona token to stdout \u2014 only honored when the store is "
                 "unavailable or `--no-store` is set (headless handoff, \u00a7" "3.4)")),
        field<&En::no_store>(
            flag("no_store", "Do not write the minted token to the OS credential store")),
        field<&En::harness>(
            choice(option("harness",
                          "Force the harness kind for identity self-configuration (\u00a7" "3.4 "
                          "step 8), overriding detection. Omit to auto-detect (env markers "
                          "\u2192 ancestry)"),
                   value_set<HarnessKind>())),
        field<&En::no_harness_config>(flag(
            "no_harness_config", "Skip harness identity self-configuration entirely (\u00a7" "3.4 step 8)")),
    };
  }
  auto operator()(std::type_identity<Mg>) const {
    return std::array{
        field<&Mg::repo>(positional("repo", "", true)),
        field<&Mg::grant>(conflicting(option("grant", ""), "revoke")),
        field<&Mg::revoke>(conflicting(option("revoke", ""), "grant")),
        field<&Mg::capabilities>(capability_list(
            "Capability (repeatable): `merge`, `main-ff`, `tags`, `varno-integrator`. On "
            "`--grant`, the authoritative set (omit for the merge-only default). On `--revoke`, "
            "removes only these capabilities (re-granting the remainder); omit it to drop the "
            "whole grant")),
        field<&Mg::client_operation_id>(operation_id_option()),
    };
  }
  auto operator()(std::type_identity<Br>) const {
    return std::array{
        field<&Br::return_to>(
            option("return_to",
                   "Destination the approved browser session should land on. Defaults to the "
                   "suite origin derived from the auth host (auth.<domain> \u2192 <domain>)")),
        field<&Br::no_open>(flag("no_open", "Print the login URL without opening a browser")),
    };
  }
  // persona is a required option rather than a positional, so the request code is the verb's only
  // positional argument.
  auto operator()(std::type_identity<Ba>) const {
    return std::array{
        field<&Ba::request_code>(positional(
            "request_code", "The approval code shown on the persona's /agent-login page", true)),
        field<&Ba::persona>(
            required(option("persona", "Persona slug whose browser access is being approved"))),
        field<&Ba::token_id>(option("token_id",
                                    "Bind the approval to this specific machine token id. "
                                    "Defaults to the persona's newest active token")),
    };
  }
};

/// The record's arguments, tied into the group named after it.
template <class Record>
Command with_fields(Command c, std::string_view group) {
  // Adds the record's fields first, then builds its group from the command that now holds them.
  return with_record_group(defs::add_fields(std::move(c), Fields{}(std::type_identity<Record>{})),
                           group);
}

// The group each verb's arguments form; `token` is a group of verbs.
struct AddArgs {
  // list gets neither arguments nor a group.
  Command operator()(std::type_identity<P::List>, Command c) const { return c; }
  // A verb with a record of its own goes through that record's augment_args, which names the group
  // after the record type.
  Command operator()(std::type_identity<P::Ensure>, Command c) const {
    return PersonaEnsureArgs::augment_args(std::move(c));
  }
  Command operator()(std::type_identity<P::Verify>, Command c) const {
    return with_fields<P::Verify>(std::move(c), "Verify");
  }
  Command operator()(std::type_identity<P::Unarchive>, Command c) const {
    return with_fields<P::Unarchive>(std::move(c), "Unarchive");
  }
  Command operator()(std::type_identity<P::Create>, Command c) const {
    return PersonaCreateArgs::augment_args(std::move(c));
  }
  Command operator()(std::type_identity<P::Show>, Command c) const {
    return with_fields<P::Show>(std::move(c), "Show");
  }
  Command operator()(std::type_identity<P::Archive>, Command c) const {
    return with_fields<P::Archive>(std::move(c), "Archive");
  }
  Command operator()(std::type_identity<P::Token>, Command c) const {
    // A bare `persona token` is rejected because a verb is required. The Token group is built
    // before the token verbs are added.
    c.subcommand_required = true;
    c = with_record_group(std::move(c), "Token");
    return PersonaTokenCommand::augment_subcommands(std::move(c));
  }
  Command operator()(std::type_identity<P::MergeGrants>, Command c) const {
    return PersonaMergeGrantArgs::augment_args(std::move(c));
  }
  Command operator()(std::type_identity<P::Browse>, Command c) const {
    return PersonaBrowseArgs::augment_args(std::move(c));
  }
  Command operator()(std::type_identity<P::BrowseApprove>, Command c) const {
    return PersonaBrowseApproveArgs::augment_args(std::move(c));
  }
  Command operator()(std::type_identity<P::BrowseRevoke>, Command c) const {
    return with_fields<P::BrowseRevoke>(std::move(c), "BrowseRevoke");
  }

  Command operator()(std::type_identity<PT::List>, Command c) const {
    return with_fields<PT::List>(std::move(c), "List");
  }
  Command operator()(std::type_identity<PT::Revoke>, Command c) const {
    return with_fields<PT::Revoke>(std::move(c), "Revoke");
  }
};

// Every verb's record is its fields; `token` reads its own verbs.
struct ReadArgs : defs::ReadFields<Fields> {
  using defs::ReadFields<Fields>::operator();
  Result<P::Token> operator()(std::type_identity<P::Token>, const ArgMatches& m) const {
    return PersonaTokenCommand::from_arg_matches(m);
  }
};

/// Adds every verb of `table` to `cmd` with its arguments.
template <class Verb>
Command add_verbs(Command cmd, const defs::VerbTable<Verb>& table) {
  // for_each_verb hands each alternative's type tag with its table entry. A command is built from
  // the entry, given that verb's arguments, and added to cmd.
  defs::for_each_verb(table, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    cmd.add(AddArgs{}(tag, defs::verb(def)));
  });
  return cmd;
}

}  // namespace
}  // namespace persona_defs

Command PersonaCommand::augment_subcommands(Command cmd) {
  // Builds every persona verb from kVerbs; the token verb adds its own verbs through
  // PersonaTokenCommand::augment_subcommands.
  return persona_defs::add_verbs(std::move(cmd), persona_defs::kVerbs);
}

Result<PersonaCommand> PersonaCommand::from_arg_matches(const ArgMatches& m) {
  // The same kVerbs table that built the verbs picks the matched one back out, and ReadArgs fills
  // that verb's record.
  return defs::read_record<PersonaCommand>(m, persona_defs::kVerbs, persona_defs::ReadArgs{});
}

Command PersonaTokenCommand::augment_subcommands(Command cmd) {
  return persona_defs::add_verbs(std::move(cmd), persona_defs::kTokenVerbs);
}

Result<PersonaTokenCommand> PersonaTokenCommand::from_arg_matches(const ArgMatches& m) {
  // Reads through the same ReadArgs as the persona group, so the token verbs' fields come from the
  // shared Fields list.
  return defs::read_record<PersonaTokenCommand>(m, persona_defs::kTokenVerbs, persona_defs::ReadArgs{});
}

Command PersonaCreateArgs::augment_args(Command c) {
  // The group is named after the record type; the other records below follow the same rule.
  return persona_defs::with_fields<PersonaCreateArgs>(std::move(c), "PersonaCreateArgs");
}

Result<PersonaCreateArgs> PersonaCreateArgs::from_arg_matches(const ArgMatches& m) {
  // Reads with the same Fields list that augment_args added, so the options offered and the
  // options read cannot differ.
  return persona_defs::ReadArgs{}(std::type_identity<PersonaCreateArgs>{}, m);
}

Command PersonaEnsureArgs::augment_args(Command c) {
  return persona_defs::with_fields<PersonaEnsureArgs>(std::move(c), "PersonaEnsureArgs");
}

Result<PersonaEnsureArgs> PersonaEnsureArgs::from_arg_matches(const ArgMatches& m) {
  return persona_defs::ReadArgs{}(std::type_identity<PersonaEnsureArgs>{}, m);
}

Command PersonaMergeGrantArgs::augment_args(Command c) {
  return persona_defs::with_fields<PersonaMergeGrantArgs>(std::move(c), "PersonaMergeGrantArgs");
}

Result<PersonaMergeGrantArgs> PersonaMergeGrantArgs::from_arg_matches(const ArgMatches& m) {
  return persona_defs::ReadArgs{}(std::type_identity<PersonaMergeGrantArgs>{}, m);
}

Command PersonaBrowseArgs::augment_args(Command c) {
  return persona_defs::with_fields<PersonaBrowseArgs>(std::move(c), "PersonaBrowseArgs");
}

Result<PersonaBrowseArgs> PersonaBrowseArgs::from_arg_matches(const ArgMatches& m) {
  return persona_defs::ReadArgs{}(std::type_identity<PersonaBrowseArgs>{}, m);
}

Command PersonaBrowseApproveArgs::augment_args(Command c) {
  return persona_defs::with_fields<PersonaBrowseApproveArgs>(std::move(c), "PersonaBrowseApproveArgs");
}

Result<PersonaBrowseApproveArgs> PersonaBrowseApproveArgs::from_arg_matches(const ArgMatches& m) {
  return persona_defs::ReadArgs{}(std::type_identity<PersonaBrowseApproveArgs>{}, m);
}

}  // namespace orvel::cli

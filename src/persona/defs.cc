// The `persona` group.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/persona/command.h"

namespace orvel::cli {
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

const defs::VerbTable<PersonaCommand::Verb> kVerbs{{{
    {"list", "List Agent Personas for the parent session"},
    {"ensure",
     "Find-or-create this session's persona, verify it, and ensure a live token \u2014 the one "
     "idempotent provisioning verb (\u00a7" "3.4)"},
    {"verify", "Complete email verification with an emailed token (\u00a7" "3.6)"},
    {"unarchive", "Unarchive a persona so its slug is usable again (\u00a7" "3.6)"},
    {"create", "Create an Agent Persona"},
    {"show", "Show one Agent Persona"},
    {"archive", "Archive one Agent Persona"},
    {"token",
     "Inspect and revoke a persona's machine tokens (Phase G). `mint` is gone \u2014 `ensure` is "
     "the only mint path; only `list`/`revoke` live here"},
    {"merge-grants", "Manage per-repository merge grants"},
    {"browse",
     "Open the browser-access login page \u2014 the persona browses Orvel products as the user "
     "would, after parent approval"},
    {"browse-approve", "Approve a persona's pending browser-access request (parent action)"},
    {"browse-revoke", "Withdraw a browser-access approval and revoke its sessions"},
}}};

const defs::VerbTable<PersonaTokenCommand::Verb> kTokenVerbs{{{
    {"list",
     "List a persona's machine tokens (metadata only; never plaintext). Slug defaults to "
     "`$ORVEL_AGENT` when omitted"},
    {"revoke", "Revoke one machine token by id"},
}}};

constexpr std::string_view kPersonaHelp = "Persona id or slug";
constexpr IntegerType kInt64{true, 64, std::nullopt, std::nullopt};
constexpr IntegerType kUint64{false, 64, std::nullopt, std::nullopt};

/// Ties the command's arguments into the group named after its record.
Command with_record_group(Command c, std::string_view id) {
  c.add(defs::record_group(id, c));
  return c;
}

/// A repeatable option named for one of its values; its field and value name
/// are named for the list.
Arg list_option(std::string_view id, std::string_view long_name, std::string_view help) {
  Arg a = repeated(option(id, help));
  a.long_name = std::string(long_name);
  return a;
}

Arg capability_list(std::string_view help) {
  return choice(list_option("capabilities", "capability", help), value_set<MergeCapability>());
}

Arg conflicting(Arg a, std::string_view other) {
  a.conflicts_with.emplace_back(other);
  return a;
}

Arg operation_id_option() { return option("client_operation_id", ""); }

// The arguments each verb adds to its own command. Every verb of the tree has
// an overload, so a verb added to a record without one does not compile.
struct AddArgs {
  Command operator()(std::type_identity<P::List>, Command c) const { return c; }
  Command operator()(std::type_identity<P::Ensure>, Command c) const {
    return PersonaEnsureArgs::augment_args(std::move(c));
  }
  Command operator()(std::type_identity<P::Verify>, Command c) const {
    c.add(positional("persona", kPersonaHelp, true))
        .add(required(option("token", "The emailed verification token")));
    return with_record_group(std::move(c), "Verify");
  }
  Command operator()(std::type_identity<P::Unarchive>, Command c) const {
    c.add(positional("persona", kPersonaHelp, true));
    return with_record_group(std::move(c), "Unarchive");
  }
  Command operator()(std::type_identity<P::Create>, Command c) const {
    return PersonaCreateArgs::augment_args(std::move(c));
  }
  Command operator()(std::type_identity<P::Show>, Command c) const {
    c.add(positional("persona_id", "", true));
    return with_record_group(std::move(c), "Show");
  }
  Command operator()(std::type_identity<P::Archive>, Command c) const {
    c.add(positional("persona_id", "", true)).add(operation_id_option());
    return with_record_group(std::move(c), "Archive");
  }
  Command operator()(std::type_identity<P::Token>, Command c) const {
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
    c.add(positional("request_id", "The authorization's request id (printed by browse-approve)",
                     true));
    return with_record_group(std::move(c), "BrowseRevoke");
  }

  Command operator()(std::type_identity<PT::List>, Command c) const {
    c.add(positional("slug", "", false));
    return with_record_group(std::move(c), "List");
  }
  Command operator()(std::type_identity<PT::Revoke>, Command c) const {
    c.add(positional("token_id", "", true));
    return with_record_group(std::move(c), "Revoke");
  }
};

// How each verb's record is read from its matches; one overload per verb,
// like `AddArgs`.
struct ReadArgs {
  Result<P::List> operator()(std::type_identity<P::List>, const ArgMatches&) const {
    return P::List{};
  }
  Result<P::Ensure> operator()(std::type_identity<P::Ensure>, const ArgMatches& m) const {
    return PersonaEnsureArgs::from_arg_matches(m);
  }
  Result<P::Verify> operator()(std::type_identity<P::Verify>, const ArgMatches& m) const {
    P::Verify r;
    ORVEL_ASSIGN_OR_RETURN(r.persona, m.required_value("persona"));
    ORVEL_ASSIGN_OR_RETURN(r.token, m.required_value("token"));
    return r;
  }
  Result<P::Unarchive> operator()(std::type_identity<P::Unarchive>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string persona, m.required_value("persona"));
    return P::Unarchive{std::move(persona)};
  }
  Result<P::Create> operator()(std::type_identity<P::Create>, const ArgMatches& m) const {
    return PersonaCreateArgs::from_arg_matches(m);
  }
  Result<P::Show> operator()(std::type_identity<P::Show>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("persona_id"));
    return P::Show{std::move(id)};
  }
  Result<P::Archive> operator()(std::type_identity<P::Archive>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("persona_id"));
    return P::Archive{std::move(id), m.value("client_operation_id")};
  }
  Result<P::Token> operator()(std::type_identity<P::Token>, const ArgMatches& m) const {
    return PersonaTokenCommand::from_arg_matches(m);
  }
  Result<P::MergeGrants> operator()(std::type_identity<P::MergeGrants>,
                                    const ArgMatches& m) const {
    return PersonaMergeGrantArgs::from_arg_matches(m);
  }
  Result<P::Browse> operator()(std::type_identity<P::Browse>, const ArgMatches& m) const {
    return PersonaBrowseArgs::from_arg_matches(m);
  }
  Result<P::BrowseApprove> operator()(std::type_identity<P::BrowseApprove>,
                                      const ArgMatches& m) const {
    return PersonaBrowseApproveArgs::from_arg_matches(m);
  }
  Result<P::BrowseRevoke> operator()(std::type_identity<P::BrowseRevoke>,
                                     const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("request_id"));
    return P::BrowseRevoke{std::move(id)};
  }

  Result<PT::List> operator()(std::type_identity<PT::List>, const ArgMatches& m) const {
    return PT::List{m.value("slug")};
  }
  Result<PT::Revoke> operator()(std::type_identity<PT::Revoke>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("token_id"));
    return PT::Revoke{std::move(id)};
  }
};

/// Adds every verb of `table` to `cmd` with its arguments.
template <class Verb>
Command add_verbs(Command cmd, const defs::VerbTable<Verb>& table) {
  defs::for_each_verb(table, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    cmd.add(AddArgs{}(tag, defs::verb(def)));
  });
  return cmd;
}

}  // namespace

Command PersonaCommand::augment_subcommands(Command cmd) { return add_verbs(std::move(cmd), kVerbs); }

Result<PersonaCommand> PersonaCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<PersonaCommand>(m, kVerbs, ReadArgs{});
}

Command PersonaTokenCommand::augment_subcommands(Command cmd) {
  return add_verbs(std::move(cmd), kTokenVerbs);
}

Result<PersonaTokenCommand> PersonaTokenCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<PersonaTokenCommand>(m, kTokenVerbs, ReadArgs{});
}

Command PersonaCreateArgs::augment_args(Command c) {
  Arg key_path = option("git_cert_key_path",
                        "Local SSH keypair path the handed-back `orvel auth git-cert` command "
                        "should use. Omit to hand back the command with a `PATH` placeholder");
  key_path.kind = ValueKind::kOsText;
  c.add(positional("slug", "", false))
      .add(option("display_name", ""))
      .add(option("email", ""))
      .add(option("icon",
                  "Persona icon key (navigator, scribe, \u2026) \u2014 omit to let the server "
                  "pick an unused one. Invalid keys are rejected server-side"))
      .add(std::move(key_path))
      .add(list_option("merge_grants", "merge-grant", ""))
      .add(conflicting(flag("merge_all_current_repos", ""), "merge_grants"))
      .add(capability_list("Capability to grant on the created persona's merge-grants "
                        "(repeatable): `merge`, `main-ff`, `tags`, `varno-integrator`. Defaults "
                        "to merge-only"))
      .add(choice(option("git_identity", ""), value_set<GitIdentityScope>()))
      .add(flag("wizard", ""))
      .add(flag("no_input", ""))
      .add(operation_id_option());
  return with_record_group(std::move(c), "PersonaCreateArgs");
}

Result<PersonaCreateArgs> PersonaCreateArgs::from_arg_matches(const ArgMatches& m) {
  PersonaCreateArgs r;
  r.slug = m.value("slug");
  r.display_name = m.value("display_name");
  r.email = m.value("email");
  r.icon = m.value("icon");
  r.git_cert_key_path = m.value("git_cert_key_path");
  r.merge_grants = m.values("merge_grants");
  r.merge_all_current_repos = m.flag("merge_all_current_repos");
  ORVEL_ASSIGN_OR_RETURN(r.capabilities, defs::choice_list<MergeCapability>(m, "capabilities"));
  ORVEL_ASSIGN_OR_RETURN(r.git_identity,
                         defs::optional_choice<GitIdentityScope>(m, "git_identity"));
  r.wizard = m.flag("wizard");
  r.no_input = m.flag("no_input");
  r.client_operation_id = m.value("client_operation_id");
  return r;
}

Command PersonaEnsureArgs::augment_args(Command c) {
  Arg renew = defs::integer(
      option("renew_within_days", "Renew a live token when it expires within this many days"),
      kUint64);
  // The record's own default, so the two cannot drift apart.
  renew.default_value = std::to_string(PersonaEnsureArgs{}.renew_within_days);
  c.add(positional("slug", "Persona slug; defaults to `$ORVEL_AGENT` when omitted", false))
      .add(option("display_name", ""))
      .add(option("icon", "Persona icon key \u2014 omit to let the server pick"))
      .add(defs::integer(
          option("ttl_days", "TTL in days for a freshly minted persona token (server-clamped)"),
          kInt64))
      .add(std::move(renew))
      .add(option("label", "Operator-facing label stored on freshly minted tokens"))
      .add(option("email",
                  "Explicit persona email (wins over config + derived default, \u00a7" "3.5)"))
      .add(flag("print_token",
                "Print the minted persona token to stdout \u2014 only honored when the store is "
                "unavailable or `--no-store` is set (headless handoff, \u00a7" "3.4)"))
      .add(flag("no_store", "Do not write the minted token to the OS credential store"))
      .add(choice(option("harness",
                         "Force the harness kind for identity self-configuration (\u00a7" "3.4 "
                         "step 8), overriding detection. Omit to auto-detect (env markers \u2192 "
                         "ancestry)"),
                  value_set<HarnessKind>()))
      .add(flag("no_harness_config",
                "Skip harness identity self-configuration entirely (\u00a7" "3.4 step 8)"));
  return with_record_group(std::move(c), "PersonaEnsureArgs");
}

Result<PersonaEnsureArgs> PersonaEnsureArgs::from_arg_matches(const ArgMatches& m) {
  PersonaEnsureArgs r;
  r.slug = m.value("slug");
  r.display_name = m.value("display_name");
  r.icon = m.value("icon");
  ORVEL_ASSIGN_OR_RETURN(r.ttl_days, defs::optional_integer<std::int64_t>(m, "ttl_days"));
  ORVEL_ASSIGN_OR_RETURN(r.renew_within_days,
                         defs::required_integer<std::uint64_t>(m, "renew_within_days"));
  r.label = m.value("label");
  r.email = m.value("email");
  r.print_token = m.flag("print_token");
  r.no_store = m.flag("no_store");
  ORVEL_ASSIGN_OR_RETURN(r.harness, defs::optional_choice<HarnessKind>(m, "harness"));
  r.no_harness_config = m.flag("no_harness_config");
  return r;
}

Command PersonaMergeGrantArgs::augment_args(Command c) {
  c.add(positional("repo", "", true))
      .add(conflicting(option("grant", ""), "revoke"))
      .add(conflicting(option("revoke", ""), "grant"))
      .add(capability_list(
          "Capability (repeatable): `merge`, `main-ff`, `tags`, `varno-integrator`. On "
          "`--grant`, the authoritative set (omit for the merge-only default). On `--revoke`, "
          "removes only these capabilities (re-granting the remainder); omit it to drop the "
          "whole grant"))
      .add(operation_id_option());
  return with_record_group(std::move(c), "PersonaMergeGrantArgs");
}

Result<PersonaMergeGrantArgs> PersonaMergeGrantArgs::from_arg_matches(const ArgMatches& m) {
  PersonaMergeGrantArgs r;
  ORVEL_ASSIGN_OR_RETURN(r.repo, m.required_value("repo"));
  r.grant = m.value("grant");
  r.revoke = m.value("revoke");
  ORVEL_ASSIGN_OR_RETURN(r.capabilities, defs::choice_list<MergeCapability>(m, "capabilities"));
  r.client_operation_id = m.value("client_operation_id");
  return r;
}

Command PersonaBrowseArgs::augment_args(Command c) {
  c.add(option("return_to",
               "Destination the approved browser session should land on. Defaults to the suite "
               "origin derived from the auth host (auth.<domain> \u2192 <domain>)"))
      .add(flag("no_open", "Print the login URL without opening a browser"));
  return with_record_group(std::move(c), "PersonaBrowseArgs");
}

Result<PersonaBrowseArgs> PersonaBrowseArgs::from_arg_matches(const ArgMatches& m) {
  return PersonaBrowseArgs{m.value("return_to"), m.flag("no_open")};
}

Command PersonaBrowseApproveArgs::augment_args(Command c) {
  c.add(positional("request_code", "The approval code shown on the persona's /agent-login page",
                   true))
      .add(required(option("persona", "Persona slug whose browser access is being approved")))
      .add(option("token_id",
                  "Bind the approval to this specific machine token id. Defaults to the "
                  "persona's newest active token"));
  return with_record_group(std::move(c), "PersonaBrowseApproveArgs");
}

Result<PersonaBrowseApproveArgs> PersonaBrowseApproveArgs::from_arg_matches(const ArgMatches& m) {
  PersonaBrowseApproveArgs r;
  ORVEL_ASSIGN_OR_RETURN(r.request_code, m.required_value("request_code"));
  ORVEL_ASSIGN_OR_RETURN(r.persona, m.required_value("persona"));
  r.token_id = m.value("token_id");
  return r;
}

}  // namespace orvel::cli

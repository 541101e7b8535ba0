// The `persona` group.

#include <array>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/persona/command.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

const std::array<VerbDef, 12> kVerbs{{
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
}};

const std::array<VerbDef, 2> kTokenVerbs{{
    {"list",
     "List a persona's machine tokens (metadata only; never plaintext). Slug defaults to "
     "`$ORVEL_AGENT` when omitted"},
    {"revoke", "Revoke one machine token by id"},
}};

Arg capabilities() {
  Arg a = defs::choice(defs::option("capability", ""), value_set<MergeCapability>());
  a.value_name = "CAPABILITIES";
  a.action = ArgAction::kAppend;
  return a;
}

}  // namespace

Command PersonaCommand::augment_subcommands(Command cmd) {
  for (std::size_t i = 0; i < kVerbs.size(); ++i) {
    const std::string& name = kVerbs[i].name;
    if (name == "token") {
      cmd.add(defs::add_verbs(defs::group(name, kVerbs[i].about), kTokenVerbs));
      continue;
    }
    Command v = defs::verb(kVerbs[i]);
    if (name == "ensure") {
      v.add(defs::choice(defs::option("harness", ""), value_set<HarnessKind>()));
      Arg renew = defs::option("renew_within_days", "");
      renew.kind = ValueKind::kInteger;
      renew.integer = IntegerType{false, 64, {}, {}};
      renew.default_value = "7";
      v.add(std::move(renew));
    } else if (name == "create") {
      v.add(capabilities());
      v.add(defs::choice(defs::option("git_identity", ""), value_set<GitIdentityScope>()));
    } else if (name == "merge-grants") {
      v.add(capabilities());
    } else if (name == "verify") {
      v.add(defs::positional("persona", "Persona id or slug", true));
      Arg token = defs::option("token", "The emailed verification token");
      token.required = true;
      v.add(std::move(token));
    } else if (name == "unarchive") {
      v.add(defs::positional("persona", "Persona id or slug", true));
    }
    cmd.add(std::move(v));
  }
  return cmd;
}

Result<PersonaCommand> PersonaCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, kVerbs));
  if (kVerbs[chosen.first].name == "token") {
    ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<PersonaTokenCommand>(*chosen.second, kTokenVerbs));
    return PersonaCommand{std::move(r)};
  }
  return PersonaCommand{defs::variant_at<Verb>(chosen.first)};
}

}  // namespace orvel::cli

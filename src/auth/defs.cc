// The `auth` and `git-credential` groups.

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "src/auth/command.h"
#include "src/auth/receipts.h"
#include "src/cli/defs.h"
#include "src/program/deployment.h"

namespace orvel::cli {
namespace auth_defs {
namespace {

using defs::VerbDef;

// Built once from kCodeReviewUrl on first call, so every help text that joins the address shares
// one string that lives for the whole run.
const std::string& url() {
  static const std::string u(kCodeReviewUrl);
  return u;
}

// The eleven rows are listed in the same order as the eleven alternatives of AuthCommand::Verb,
// from login to git-ssh. Both augment_subcommands and from_arg_matches walk this one table, so the
// command tree and the parser cannot drift apart.
const defs::VerbTable<AuthCommand::Verb>& auth_verb_table() {
  // A static built before the table, since this help text joins the host address at run time and
  // so cannot be written as a literal like the other rows.
  static const std::string setup_git = "Point Git at `orvel git-credential` for " + url();
  static const defs::VerbTable<AuthCommand::Verb> verbs{{{
      {"login", "Start browser-based Orvel login", auth_receipts::kLogin},
      {"status", "Show whether local credentials are available", kNotAWrite},
      {"renew", "Mint a successor user token and store it (sliding renewal, \u00a7" "3.7)", auth_receipts::kRenew},
      {"refresh", "Deprecated alias of `auth renew`", auth_receipts::kRenew},
      {"logout", "Remove local Orvel credentials", kNotAWrite},
      {"set",
       "Store a local Orvel token. With no token argument and no `--stdin`, prompts securely "
       "with input hidden. Prefer `orvel auth login`", kNotAWrite},
      {"tokens",
       "List every machine token you own \u2014 your user tokens plus all persona tokens, with "
       "labels (metadata only; never plaintext)", kNotAWrite},
      {"revoke-token", "Revoke one of your machine tokens by id", kWritesDone},
      {"git-cert", "Configure renewable SSH certificates for Git operations", kNotAWrite},
      {"setup-git", setup_git, kNotAWrite},
      {"git-ssh", "Internal Git SSH transport. Installed by `auth git-cert`", kNotAWrite, true},
  }}};
  return verbs;
}

// Shared by the --debug flag of login, refresh and logout, so the three read alike in help.
constexpr std::string_view kDebugHelp = "Print non-secret flow diagnostics";

// Used by both git-cert and git-ssh. kOsText keeps the path as raw bytes, matching the key_path
// string fields, and the option must be given.
Arg key_path(std::string_view help) {
  Arg a = defs::option("key_path", help);
  a.kind = ValueKind::kOsText;
  a.required = true;
  return a;
}

using defs::field;
using A = AuthCommand;

// The arguments of each verb, each paired with the member of the verb's record
// it fills. Every verb of the tree has an overload, so a verb added to a
// record without one does not compile.
struct Fields {
  auto operator()(std::type_identity<A::Login>) const {
    return std::array{field<&A::Login::debug>(defs::flag("debug", kDebugHelp))};
  }
  auto operator()(std::type_identity<A::Status>) const { return defs::no_fields<A::Status>(); }
  auto operator()(std::type_identity<A::Renew>) const { return defs::no_fields<A::Renew>(); }
  auto operator()(std::type_identity<A::Refresh>) const {
    return std::array{field<&A::Refresh::debug>(defs::flag("debug", kDebugHelp))};
  }
  auto operator()(std::type_identity<A::Logout>) const {
    return std::array{
        field<&A::Logout::revoke>(defs::flag("revoke", "Also revoke the server refresh session")),
        field<&A::Logout::debug>(defs::flag("debug", kDebugHelp)),
    };
  }
  auto operator()(std::type_identity<A::Set>) const {
    return std::array{
        field<&A::Set::stdin>(
            defs::flag("stdin", "Read the token from stdin (for automation / password managers)")),
        field<&A::Set::token>(defs::positional("token", "", false)),
    };
  }
  auto operator()(std::type_identity<A::Tokens>) const { return defs::no_fields<A::Tokens>(); }
  auto operator()(std::type_identity<A::RevokeToken>) const {
    return std::array{field<&A::RevokeToken::token_id>(defs::positional("token_id", "", true))};
  }
  auto operator()(std::type_identity<GitCertArgs>) const {
    return std::array{
        field<&GitCertArgs::persona>(defs::option(
            "persona", "Mint on behalf of this persona slug instead of your own identity")),
        field<&GitCertArgs::key_path>(
            key_path("Local SSH keypair path; generated on first use, reused after")),
    };
  }
  auto operator()(std::type_identity<A::SetupGit>) const {
    return std::array{field<&A::SetupGit::unset>(
        defs::flag("unset", "Remove both entries instead, and change nothing else"))};
  }
  auto operator()(std::type_identity<GitSshArgs>) const {
    // Empty help and hidden, like fallback_command below: only the wrapper that git-cert installs
    // passes these, so help never lists them.
    Arg ssh_key = key_path("");
    ssh_key.hidden = true;
    Arg fallback = defs::option("fallback_command", "");
    fallback.hidden = true;
    // Everything after "--" goes to ssh untouched, option-looking or not.
    Arg ssh_args = defs::positional("ssh_args", "", false);
    ssh_args.kind = ValueKind::kOsText;
    // Appended, so each word after "--" becomes its own element of ssh_args, in order.
    ssh_args.action = ArgAction::kAppend;
    ssh_args.last = true;
    return std::array{
        field<&GitSshArgs::key_path>(std::move(ssh_key)),
        field<&GitSshArgs::fallback_command>(std::move(fallback)),
        field<&GitSshArgs::ssh_args>(std::move(ssh_args)),
    };
  }
};

/// The group a verb's arguments are tied into, named after its record; the
/// verbs without arguments form none.
template <class Alt>
constexpr std::string_view kRecordGroup = {};
template <> constexpr std::string_view kRecordGroup<A::Login> = "Login";
template <> constexpr std::string_view kRecordGroup<A::Refresh> = "Refresh";
template <> constexpr std::string_view kRecordGroup<A::Logout> = "Logout";
template <> constexpr std::string_view kRecordGroup<A::Set> = "Set";
template <> constexpr std::string_view kRecordGroup<A::RevokeToken> = "RevokeToken";
template <> constexpr std::string_view kRecordGroup<GitCertArgs> = "GitCertArgs";
template <> constexpr std::string_view kRecordGroup<A::SetupGit> = "SetupGit";
template <> constexpr std::string_view kRecordGroup<GitSshArgs> = "GitSshArgs";

// Rows are in the order of GitCredentialCommand::Operation (kGet, kStore, kErase);
// from_arg_matches casts a row's index straight to that enum, so reordering rows would swap the
// operations.
const std::array<VerbDef, 3>& credential_verbs() {
  static const std::array<VerbDef, 3> verbs{{
      {"get", "Print the stored Orvel credential for " + url() +
                  " as a `username=`/`password=` pair, renewing it first when it expires within "
                  "seven days. Any other host or scheme prints nothing", auth_receipts::kRenew},
      {"store",
       "Accept a credential Git offers to remember, and keep nothing: Orvel owns this "
       "credential, so Git never stores it", kNotAWrite},
      {"erase",
       "Accept a credential Git asks to forget, and delete nothing: Orvel owns this credential, "
       "so Git never erases it", kNotAWrite},
  }};
  return verbs;
}

}  // namespace
}  // namespace auth_defs
}  // namespace orvel::cli

namespace orvel::cli {

Command AuthCommand::augment_subcommands(Command cmd) {
  const auto& verbs = auth_defs::auth_verb_table();
  // Each table row arrives with the type tag of its variant alternative. That tag selects the
  // matching Fields overload, so the verb gets exactly the arguments of its record.
  defs::for_each_verb(verbs, [&]<class Alt>(std::type_identity<Alt> tag, const defs::VerbDef& def) {
    Command verb = defs::add_fields(defs::verb(def), auth_defs::Fields{}(tag));
    // Inside AuthCommand, SetupGit names the auth_verbs alias, so only the setup-git verb gets
    // this longer help.
    if constexpr (std::is_same_v<Alt, SetupGit>) {
      verb.long_about = defs::paragraphs(
          def.about,
          "Writes two entries in your global Git config, scoped to that one host: an empty "
          "helper, which stops Git consulting any helper set for a broader scope, then `!orvel "
          "git-credential`. Running it again changes nothing. It never reads or writes your SSH "
          "configuration or the `auth git-cert` transport.");
    }
    // A verb with arguments gets a group named after its record, built from the verb's own
    // arguments; a verb with an empty name gets none.
    if (!auth_defs::kRecordGroup<Alt>.empty()) verb.add(defs::record_group(auth_defs::kRecordGroup<Alt>, verb));
    cmd.add(std::move(verb));
  });
  return cmd;
}

Result<AuthCommand> AuthCommand::from_arg_matches(const ArgMatches& m) {
  // Reads the chosen verb back through the same table and Fields, so each argument lands in the
  // member it was declared with.
  return defs::read_record<AuthCommand>(m, auth_defs::auth_verb_table(), defs::ReadFields<auth_defs::Fields>{});
}

Command GitCredentialCommand::augment_subcommands(Command cmd) {
  // Builds on cmd.about, which must already be set by the caller; the text starts with the period
  // that ends that sentence, so about should carry none of its own.
  cmd.long_about = cmd.about +
                   ".\n\nGit runs this itself once `orvel auth setup-git` has pointed the host at "
                   "it; run it by hand to read the credential Git would be handed. It answers only "
                   "`protocol=https` with `host=" +
                   std::string(kCodeReviewHost) +
                   "`, and prints nothing for any other host, so other helpers keep their hosts. A "
                   "credential expiring within seven days, or carrying no expiry, is renewed "
                   "before it is answered, so a long session keeps pushing without anyone running "
                   "`orvel persona ensure` again.";
  return defs::add_verbs(std::move(cmd), auth_defs::credential_verbs());
}

Result<GitCredentialCommand> GitCredentialCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, auth_defs::credential_verbs()));
  // chosen.first is the row index in credential_verbs: choosing "erase", row 2, gives
  // Operation::kErase.
  return GitCredentialCommand{static_cast<Operation>(chosen.first)};
}

}  // namespace orvel::cli

// The `auth` and `git-credential` groups.

#include <array>

#include "src/auth/command.h"
#include "src/cli/defs.h"
#include "src/program/deployment.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

const std::string& url() {
  static const std::string u(kCodeReviewUrl);
  return u;
}

const std::array<VerbDef, 11>& auth_verb_defs() {
  static const std::string setup_git = "Point Git at `orvel git-credential` for " + url();
  static const std::array<VerbDef, 11> verbs{{
      {"login", "Start browser-based Orvel login"},
      {"status", "Show whether local credentials are available"},
      {"renew", "Mint a successor user token and store it (sliding renewal, \u00a7" "3.7)"},
      {"refresh", "Deprecated alias of `auth renew`"},
      {"logout", "Remove local Orvel credentials"},
      {"set",
       "Store a local Orvel token. With no token argument and no `--stdin`, prompts securely "
       "with input hidden. Prefer `orvel auth login`"},
      {"tokens",
       "List every machine token you own \u2014 your user tokens plus all persona tokens, with "
       "labels (metadata only; never plaintext)"},
      {"revoke-token", "Revoke one of your machine tokens by id"},
      {"git-cert", "Configure renewable SSH certificates for Git operations"},
      {"setup-git", setup_git},
      {"git-ssh", "Internal Git SSH transport. Installed by `auth git-cert`", true},
  }};
  return verbs;
}

constexpr std::string_view kDebugHelp = "Print non-secret flow diagnostics";

Arg key_path(std::string_view help) {
  Arg a = defs::option("key_path", help);
  a.kind = ValueKind::kOsText;
  a.required = true;
  return a;
}

/// Ties a verb's arguments into the group named after its record.
Command with_group(Command c, std::string_view group) {
  if (!c.args.empty()) c.add(defs::record_group(group, c));
  return c;
}

const std::array<VerbDef, 3>& credential_verbs() {
  static const std::array<VerbDef, 3> verbs{{
      {"get", "Print the stored Orvel credential for " + url() +
                  " as a `username=`/`password=` pair, renewing it first when it expires within "
                  "seven days. Any other host or scheme prints nothing"},
      {"store",
       "Accept a credential Git offers to remember, and keep nothing: Orvel owns this "
       "credential, so Git never stores it"},
      {"erase",
       "Accept a credential Git asks to forget, and delete nothing: Orvel owns this credential, "
       "so Git never erases it"},
  }};
  return verbs;
}

}  // namespace
}  // namespace orvel::cli

namespace orvel::cli {

Command AuthCommand::augment_subcommands(Command cmd) {
  const auto& v = auth_verb_defs();
  cmd.add(with_group(defs::verb(v[0]).add(defs::flag("debug", kDebugHelp)), "Login"));
  cmd.add(defs::verb(v[1]));
  cmd.add(defs::verb(v[2]));
  cmd.add(with_group(defs::verb(v[3]).add(defs::flag("debug", kDebugHelp)), "Refresh"));
  cmd.add(with_group(defs::verb(v[4])
                         .add(defs::flag("revoke", "Also revoke the server refresh session"))
                         .add(defs::flag("debug", kDebugHelp)),
                     "Logout"));
  cmd.add(with_group(
      defs::verb(v[5])
          .add(defs::flag("stdin", "Read the token from stdin (for automation / password managers)"))
          .add(defs::positional("token", "", false)),
      "Set"));
  cmd.add(defs::verb(v[6]));
  cmd.add(with_group(defs::verb(v[7]).add(defs::positional("token_id", "", true)), "RevokeToken"));
  cmd.add(with_group(
      defs::verb(v[8])
          .add(defs::option("persona",
                            "Mint on behalf of this persona slug instead of your own identity"))
          .add(key_path("Local SSH keypair path; generated on first use, reused after")),
      "GitCertArgs"));
  Command setup_git = defs::verb(v[9]);
  setup_git.long_about = v[9].about +
                         ".\n\nWrites two entries in your global Git config, scoped to that one "
                         "host: an empty helper, which stops Git consulting any helper set for a "
                         "broader scope, then `!orvel git-credential`. Running it again changes "
                         "nothing. It never reads or writes your SSH configuration or the `auth "
                         "git-cert` transport.";
  setup_git.add(defs::flag("unset", "Remove both entries instead, and change nothing else"));
  cmd.add(with_group(std::move(setup_git), "SetupGit"));

  Command git_ssh = defs::verb(v[10]);
  Arg ssh_key = key_path("");
  ssh_key.hidden = true;
  Arg fallback = defs::option("fallback_command", "");
  fallback.hidden = true;
  // Everything after "--" goes to ssh untouched, option-looking or not.
  Arg ssh_args = defs::positional("ssh_args", "", false);
  ssh_args.kind = ValueKind::kOsText;
  ssh_args.action = ArgAction::kAppend;
  ssh_args.last = true;
  git_ssh.add(std::move(ssh_key)).add(std::move(fallback)).add(std::move(ssh_args));
  cmd.add(with_group(std::move(git_ssh), "GitSshArgs"));
  return cmd;
}

Result<AuthCommand> AuthCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, auth_verb_defs()));
  const auto& [index, sub] = chosen;
  switch (index) {
    case 0:
      return AuthCommand{Login{sub->flag("debug")}};
    case 3:
      return AuthCommand{Refresh{sub->flag("debug")}};
    case 4:
      return AuthCommand{Logout{sub->flag("revoke"), sub->flag("debug")}};
    case 5:
      return AuthCommand{Set{sub->flag("stdin"), sub->value("token")}};
    case 7: {
      ORVEL_ASSIGN_OR_RETURN(std::string id, sub->required_value("token_id"));
      return AuthCommand{RevokeToken{std::move(id)}};
    }
    case 8: {
      ORVEL_ASSIGN_OR_RETURN(std::string path, sub->required_value("key_path"));
      return AuthCommand{GitCertArgs{sub->value("persona"), std::move(path)}};
    }
    case 9:
      return AuthCommand{SetupGit{sub->flag("unset")}};
    case 10: {
      ORVEL_ASSIGN_OR_RETURN(std::string path, sub->required_value("key_path"));
      return AuthCommand{
          GitSshArgs{std::move(path), sub->value("fallback_command"), sub->values("ssh_args")}};
    }
    default:
      return AuthCommand{defs::variant_at<Verb>(index)};
  }
}

Command GitCredentialCommand::augment_subcommands(Command cmd) {
  cmd.long_about = cmd.about +
                   ".\n\nGit runs this itself once `orvel auth setup-git` has pointed the host at "
                   "it; run it by hand to read the credential Git would be handed. It answers only "
                   "`protocol=https` with `host=" +
                   std::string(kCodeReviewHost) +
                   "`, and prints nothing for any other host, so other helpers keep their hosts. A "
                   "credential expiring within seven days, or carrying no expiry, is renewed "
                   "before it is answered, so a long session keeps pushing without anyone running "
                   "`orvel persona ensure` again.";
  return defs::add_verbs(std::move(cmd), credential_verbs());
}

Result<GitCredentialCommand> GitCredentialCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, credential_verbs()));
  return GitCredentialCommand{static_cast<Operation>(chosen.first)};
}

}  // namespace orvel::cli

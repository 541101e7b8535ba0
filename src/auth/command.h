#pragma once

// The records the `auth`, `whoami` and `git-credential` command lines become:
// one variant per verb, in the order of the group's help listing.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

struct GitCertArgs {
  std::optional<std::string> persona;
  std::string key_path;  // raw bytes: a file-system path
};

struct GitSshArgs {
  std::string key_path;
  std::optional<std::string> fallback_command;
  std::vector<std::string> ssh_args;  // everything after "--", raw bytes
};

// A verb with defaulted fields is declared outside its group record: a
// nested class cannot be default-constructed before the enclosing one is
// complete, which the variant member needs.
namespace auth_verbs {
struct Login {
  bool debug = false;
};
struct Status {};
struct Renew {};
struct Refresh {
  bool debug = false;
};
struct Logout {
  bool revoke = false;
  bool debug = false;
};
struct Set {
  bool stdin = false;
  std::optional<std::string> token;
};
struct Tokens {};
struct RevokeToken {
  std::string token_id;
};
struct SetupGit {
  bool unset = false;
};
}  // namespace auth_verbs

struct AuthCommand {
  using Login = auth_verbs::Login;
  using Status = auth_verbs::Status;
  using Renew = auth_verbs::Renew;
  using Refresh = auth_verbs::Refresh;
  using Logout = auth_verbs::Logout;
  using Set = auth_verbs::Set;
  using Tokens = auth_verbs::Tokens;
  using RevokeToken = auth_verbs::RevokeToken;
  using SetupGit = auth_verbs::SetupGit;
  using Verb = std::variant<Login, Status, Renew, Refresh, Logout, Set, Tokens,
                            RevokeToken, GitCertArgs, SetupGit, GitSshArgs>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<AuthCommand> from_arg_matches(const ArgMatches& m);
};

struct GitCredentialCommand {
  enum class Operation { kGet, kStore, kErase };
  Operation operation = Operation::kGet;

  static Command augment_subcommands(Command cmd);
  static Result<GitCredentialCommand> from_arg_matches(const ArgMatches& m);
};

struct Whoami {};

}  // namespace orvel::cli

#pragma once

// The records a `persona` command line becomes: one variant per verb, in the
// order of the group's help listing, each field named after its argument id
// and declared in the order of the verb's help. Values are held exactly as
// typed; every check of what they mean is the runner's.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {

// Every field has an initializer, so a record written with designated
// initializers names only what it sets.
//
// The verbs are declared outside their group records: a nested class with
// default member initializers cannot be default-constructed before the
// enclosing one is complete, which the variant member needs.

/// `persona create`.
struct PersonaCreateArgs {
  std::optional<std::string> slug{};
  std::optional<std::string> display_name{};
  std::optional<std::string> email{};
  std::optional<std::string> icon{};
  std::optional<std::string> git_cert_key_path{};  // raw bytes: a file-system path
  std::vector<std::string> merge_grants{};
  bool merge_all_current_repos = false;
  std::vector<MergeCapability> capabilities{};
  std::optional<GitIdentityScope> git_identity{};
  bool wizard = false;
  bool no_input = false;
  std::optional<std::string> client_operation_id{};
  bool operator==(const PersonaCreateArgs&) const = default;

  static Command augment_args(Command cmd);
  static Result<PersonaCreateArgs> from_arg_matches(const ArgMatches& m);
};

/// `persona ensure`.
struct PersonaEnsureArgs {
  std::optional<std::string> slug{};
  std::optional<std::string> display_name{};
  std::optional<std::string> icon{};
  std::optional<std::int64_t> ttl_days{};
  std::uint64_t renew_within_days = 7;
  std::optional<std::string> label{};
  std::optional<std::string> email{};
  bool print_token = false;
  bool no_store = false;
  std::optional<HarnessKind> harness{};
  bool no_harness_config = false;
  bool operator==(const PersonaEnsureArgs&) const = default;

  static Command augment_args(Command cmd);
  static Result<PersonaEnsureArgs> from_arg_matches(const ArgMatches& m);
};

/// `persona merge-grants`.
struct PersonaMergeGrantArgs {
  std::string repo{};
  std::optional<std::string> grant{};
  std::optional<std::string> revoke{};
  std::vector<MergeCapability> capabilities{};
  std::optional<std::string> client_operation_id{};
  bool operator==(const PersonaMergeGrantArgs&) const = default;

  static Command augment_args(Command cmd);
  static Result<PersonaMergeGrantArgs> from_arg_matches(const ArgMatches& m);
};

/// `persona browse`.
struct PersonaBrowseArgs {
  std::optional<std::string> return_to{};
  bool no_open = false;
  bool operator==(const PersonaBrowseArgs&) const = default;

  static Command augment_args(Command cmd);
  static Result<PersonaBrowseArgs> from_arg_matches(const ArgMatches& m);
};

/// `persona browse-approve`.
struct PersonaBrowseApproveArgs {
  std::string request_code{};
  std::string persona{};
  std::optional<std::string> token_id{};
  bool operator==(const PersonaBrowseApproveArgs&) const = default;

  static Command augment_args(Command cmd);
  static Result<PersonaBrowseApproveArgs> from_arg_matches(const ArgMatches& m);
};

namespace persona_token_verbs {
struct List {
  std::optional<std::string> slug{};
  bool operator==(const List&) const = default;
};
struct Revoke {
  std::string token_id{};
  bool operator==(const Revoke&) const = default;
};
}  // namespace persona_token_verbs

/// `persona token`.
struct PersonaTokenCommand {
  using List = persona_token_verbs::List;
  using Revoke = persona_token_verbs::Revoke;
  using Verb = std::variant<List, Revoke>;
  Verb verb;
  bool operator==(const PersonaTokenCommand&) const = default;

  static Command augment_subcommands(Command cmd);
  static Result<PersonaTokenCommand> from_arg_matches(const ArgMatches& m);
};

namespace persona_verbs {
struct List {
  bool operator==(const List&) const = default;
};
struct Verify {
  std::string persona{};
  std::string token{};
  bool operator==(const Verify&) const = default;
};
struct Unarchive {
  std::string persona{};
  bool operator==(const Unarchive&) const = default;
};
struct Show {
  std::string persona_id{};
  bool operator==(const Show&) const = default;
};
struct Archive {
  std::string persona_id{};
  std::optional<std::string> client_operation_id{};
  bool operator==(const Archive&) const = default;
};
struct BrowseRevoke {
  std::string request_id{};
  bool operator==(const BrowseRevoke&) const = default;
};
}  // namespace persona_verbs

/// `persona`. A verb whose arguments form a record of their own is that
/// record, so the runner hands it on whole.
struct PersonaCommand {
  using List = persona_verbs::List;
  using Ensure = PersonaEnsureArgs;
  using Verify = persona_verbs::Verify;
  using Unarchive = persona_verbs::Unarchive;
  using Create = PersonaCreateArgs;
  using Show = persona_verbs::Show;
  using Archive = persona_verbs::Archive;
  using Token = PersonaTokenCommand;
  using MergeGrants = PersonaMergeGrantArgs;
  using Browse = PersonaBrowseArgs;
  using BrowseApprove = PersonaBrowseApproveArgs;
  using BrowseRevoke = persona_verbs::BrowseRevoke;
  using Verb = std::variant<List, Ensure, Verify, Unarchive, Create, Show, Archive, Token,
                            MergeGrants, Browse, BrowseApprove, BrowseRevoke>;
  Verb verb;
  bool operator==(const PersonaCommand&) const = default;

  static Command augment_subcommands(Command cmd);
  static Result<PersonaCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

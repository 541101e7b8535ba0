/*
 * Defines the typed records that a successful parse is turned into, one struct per command group,
 * each with a `Verb` variant holding one alternative per sub-command. A group that sits below
 * another group, such as `RepoCommand` inside `TindrelCommand`, is itself an alternative of its
 * parent's variant, so a parsed line is read by following nested `verb` members down to a leaf
 * struct. Most leaf structs are empty tags, so which alternative is held is the whole result.
 * `build_root_command` gives the tree that `parse_cli` takes, and `Cli` is what `parse_cli` yields
 * on success.
 */
#pragma once

// The typed records a parsed command line becomes. Handlers receive these,
// never the words. Each group record holds one variant per verb, in the order
// of the group's help listing, which is also the order the command policy
// table is indexed by.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/cli/command.h"
#include "src/cli/parser.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {

// ---- auth -----------------------------------------------------------------

struct GitCertArgs {
  // std::nullopt marks an option that was not given, which stays distinct from a given empty
  // string.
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
// As the first alternative, `Login` is what the variant's default constructor builds, so a
// default-constructed `AuthCommand` holds `Login` with `debug` false.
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

// The aliases let handlers and `std::get` name verbs as `AuthCommand::Login` and so on, while the
// types themselves live in `auth_verbs` for the reason given above.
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
  // Index order counts: Login is 0, RevokeToken 7, GitCertArgs 8, SetupGit 9 and GitSshArgs 10, so
  // `verb.index()` picks the policy-table row, and inserting or moving an alternative shifts every
  // later index.
  Verb verb;

  // The first static member takes a `Command` by value and returns a `Command`; the second reads
  // the matches of a parse into this record, or fails with an `Error`.
  static Command augment_subcommands(Command cmd);
  static Result<AuthCommand> from_arg_matches(const ArgMatches& m);
};

// ---- tdrl -----------------------------------------------------------------

struct SettingsCommand {
  // Empty structs: such a verb carries no values of its own, only which alternative is held.
  struct Get {};
  struct Set {};
  using Verb = std::variant<Get, Set>;
  Verb verb;
};

struct RepoCommand {
  struct List {};
  struct PendingDeletion {};
  struct Create {};
  struct Delete {};
  struct Restore {};
  struct GetVisibility {};
  struct SetVisibility {};
  struct GetAutoDeleteMergedBranches {};
  struct SetAutoDeleteMergedBranches {};
  struct ReapBranch {};
  using Verb = std::variant<List, PendingDeletion, Create, Delete, Restore,
                            GetVisibility, SetVisibility, GetAutoDeleteMergedBranches,
                            SetAutoDeleteMergedBranches, ReapBranch>;
  Verb verb;
};

struct DiffCommand {
  struct List {};
  struct Show {};
  struct Ready {};
  struct Unready {};
  struct Merge {};
  struct Close {};
  struct Update {};
  struct Comment {};
  struct Comments {};
  struct Grade {};
  using Verb = std::variant<List, Show, Ready, Unready, Merge, Close, Update, Comment,
                            Comments, Grade>;
  Verb verb;
};

struct ReleaseCommand {
  struct List {};
  struct Show {};
  struct Create {};
  struct Upload {};
  struct Publish {};
  using Verb = std::variant<List, Show, Create, Upload, Publish>;
  Verb verb;
};

// Nested group records such as `RepoCommand` declare no static members; only this top-level record
// does, and its alternatives are those groups themselves, so a repo verb sits two `verb` levels
// down.
struct TindrelCommand {
  using Verb = std::variant<SettingsCommand, RepoCommand, DiffCommand, ReleaseCommand>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<TindrelCommand> from_arg_matches(const ArgMatches& m);
};

// ---- tamsy ----------------------------------------------------------------

struct VerdictCommand {
  struct Show {};
  struct Vote {};
  using Verb = std::variant<Show, Vote>;
  Verb verb;
};

struct QuorumCommand {
  struct List {};
  struct Show {};
  struct Report {};
  struct Create {};
  struct Edit {};
  struct Start {};
  struct Cancel {};
  struct Rate {};
  struct Delete {};
  struct Restore {};
  struct Watch {};
  using Verb = std::variant<List, Show, Report, Create, Edit, Start, Cancel, Rate,
                            Delete, Restore, Watch>;
  Verb verb;
};

struct CommentCommand {
  struct List {};
  struct Add {};
  struct Delete {};
  struct Vote {};
  struct Moderate {};
  using Verb = std::variant<List, Add, Delete, Vote, Moderate>;
  Verb verb;
};

struct SourceCommand {
  struct Add {};
  struct List {};
  struct Show {};
  struct Remove {};
  using Verb = std::variant<Add, List, Show, Remove>;
  Verb verb;
};

struct TamsyCommand {
  struct Me {};
  struct Feed {};
  // One of the few verbs with fields: `source` can hold several words, and `kb_map` being optional
  // keeps an absent value apart from zero.
  struct Connect {
    std::vector<std::string> source;
    std::optional<std::uint64_t> kb_map;
  };
  struct Status {};
  using Verb = std::variant<Me, Feed, VerdictCommand, QuorumCommand, CommentCommand,
                            Connect, SourceCommand, Status>;
  // Leaf verbs and nested groups are mixed in help order: `VerdictCommand` is index 2 and
  // `Connect` is index 5.
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<TamsyCommand> from_arg_matches(const ArgMatches& m);
};

// ---- quarin ---------------------------------------------------------------

struct WsCommand {
  struct Ls {};
  struct Create {};
  struct Show {};
  struct Rank {};
  struct Rename {};
  using Verb = std::variant<Ls, Create, Show, Rank, Rename>;
  Verb verb;
};

struct HorizonCommand {
  struct Ls {};
  struct Create {};
  struct Edit {};
  struct Rank {};
  struct Park {};
  struct Unpark {};
  struct Path {};
  using Verb = std::variant<Ls, Create, Edit, Rank, Park, Unpark, Path>;
  Verb verb;
};

// The largest group, with 27 alternatives; the nested `WsCommand` and `HorizonCommand` sit at
// indexes 8 and 9 between leaf verbs, each counting as one index.
struct QuarinCommand {
  struct Ls {};
  struct Show {};
  struct Create {};
  struct Edit {};
  struct Pull {};
  struct Focus {};
  struct Velocity {};
  struct LooseEnds {};
  struct State {};
  struct Relate {};
  struct Unrelate {};
  struct Rank {};
  struct Park {};
  struct Unpark {};
  struct Check {};
  struct Handoff {};
  struct Brief {};
  struct Plan {};
  struct Settle {};
  struct Tag {};
  struct Untag {};
  struct Tags {};
  struct Suggest {};
  struct Import {};
  struct ImportStatus {};
  using Verb = std::variant<Ls, Show, Create, Edit, Pull, Focus, Velocity, LooseEnds,
                            WsCommand, HorizonCommand, State, Relate, Unrelate, Rank,
                            Park, Unpark, Check, Handoff, Brief, Plan, Settle, Tag,
                            Untag, Tags, Suggest, Import, ImportStatus>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<QuarinCommand> from_arg_matches(const ArgMatches& m);
};

// ---- inbox, agents, skills ------------------------------------------------

struct InboxCommand {
  struct Ls {};
  struct Read {};
  struct Clear {};
  using Verb = std::variant<Ls, Read, Clear>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<InboxCommand> from_arg_matches(const ArgMatches& m);
};

struct AgentsCommand {
  struct Show {};
  using Verb = std::variant<Show>;
  // Keeps the same `verb` shape as the other groups, although only `Show` can be held.
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<AgentsCommand> from_arg_matches(const ArgMatches& m);
};

struct SkillsCommand {
  struct Install {};
  struct Uninstall {};
  struct RefreshInstalled {};
  using Verb = std::variant<Install, Uninstall, RefreshInstalled>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<SkillsCommand> from_arg_matches(const ArgMatches& m);
};

// ---- team, persona --------------------------------------------------------

struct TeamInviteCommand {
  struct Send {};
  struct Resend {};
  struct Revoke {};
  using Verb = std::variant<Send, Resend, Revoke>;
  Verb verb;
};

struct TeamMemberCommand {
  struct Role {};
  struct Remove {};
  using Verb = std::variant<Role, Remove>;
  Verb verb;
};

// The nested `TeamInviteCommand` is index 2 and `TeamMemberCommand` is index 5 of this variant.
struct TeamCommand {
  struct List {};
  struct Create {};
  struct Invites {};
  struct Members {};
  struct TransferOwner {};
  using Verb = std::variant<List, Create, TeamInviteCommand, Invites, Members,
                            TeamMemberCommand, TransferOwner>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<TeamCommand> from_arg_matches(const ArgMatches& m);
};

struct PersonaTokenCommand {
  struct List {};
  struct Revoke {};
  using Verb = std::variant<List, Revoke>;
  Verb verb;
};

struct PersonaCommand {
  struct List {};
  struct Ensure {};
  struct Verify {};
  struct Unarchive {};
  struct Create {};
  struct Show {};
  struct Archive {};
  struct MergeGrants {};
  struct Browse {};
  struct BrowseApprove {};
  struct BrowseRevoke {};
  using Verb = std::variant<List, Ensure, Verify, Unarchive, Create, Show, Archive,
                            PersonaTokenCommand, MergeGrants, Browse, BrowseApprove,
                            BrowseRevoke>;
  // The nested `PersonaTokenCommand` is index 7, between `Archive` and `MergeGrants`.
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<PersonaCommand> from_arg_matches(const ArgMatches& m);
};

// ---- git-credential and the root ------------------------------------------

struct GitCredentialCommand {
  // A plain enum rather than a variant records which of the three operations was named; `kGet` is
  // only the value that a default-constructed record starts with.
  enum class Operation { kGet, kStore, kErase };
  Operation operation = Operation::kGet;

  static Command augment_subcommands(Command cmd);
  static Result<GitCredentialCommand> from_arg_matches(const ArgMatches& m);
};

// Top-level commands without sub-commands are plain structs in `Commands`, not groups, and declare
// no static members.
struct Whoami {};

struct Update {
  bool check = false;
  bool force = false;
};

struct Completion {
  Shell shell = Shell::kBash;
};

/// One of the thirteen top-level commands, in the order of the root's help.
using Commands =
    std::variant<AuthCommand, TindrelCommand, TamsyCommand, QuarinCommand, InboxCommand,
                 AgentsCommand, SkillsCommand, TeamCommand, PersonaCommand, Whoami,
                 GitCredentialCommand, Update, Completion>;

/// The whole parsed command line.
struct Cli {
  // Default-constructed, this holds `AuthCommand`, the first alternative, which in turn holds
  // `Login`.
  Commands command;
  // `json` sits beside the command rather than inside it, so it is the same field whichever of the
  // thirteen commands was parsed.
  bool json = false;
};

/// The root command tree with every group's definitions; a fresh tree each
/// call, so completion can reduce its own copy.
Command build_root_command();

/// Parses `os_args` (argv including argv[0], raw bytes) against `root`.
/// `program_name` is what usage texts call the program. The `Error` is a
/// failure to read the records from a successful parse, which the driver
/// reports like a failed command.
std::variant<Cli, ParseExit, Error> parse_cli(const Command& root,
                                              const std::vector<std::string>& os_args,
                                              std::string_view program_name);

}  // namespace orvel::cli

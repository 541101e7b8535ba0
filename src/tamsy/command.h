#pragma once

// The records a `tamsy` command line becomes: one variant
// per verb, in the order of the group's help listing. Field names are the
// argument ids; every record owns its values and is moved, never copied, to
// the handler that takes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {

/// The phantom user a command asks Tamsy to act as. The program decides
/// nothing about it: the service alone accepts or refuses the handle, so an
/// empty one is carried as typed.
struct ActAs {
  std::optional<std::string> handle;
};

/// The community vote on a verdict; exactly one is true after a parse.
struct VerdictVoteDirection {
  bool in_favor = false;  // `--for`
  bool against = false;
  bool clear = false;
};

/// Whether a gate decision's advice helped; exactly one is true after a parse.
struct GateRating {
  bool up = false;
  bool down = false;
};

/// A vote on a comment; exactly one is true after a parse.
struct VoteDirection {
  bool up = false;
  bool down = false;
  bool clear = false;
};

/// What a moderator does to a comment; exactly one is true after a parse.
struct ModerateAction {
  bool hide = false;
  bool restore = false;
};

/// The arguments of `quorum create`. The rules between them (choices only for
/// `selection`, a unit only for `numeric-prediction`) are the handler's.
struct CreateArgs {
  QuorumMode mode = QuorumMode::kProbability;
  std::string prompt;
  std::optional<std::string> context;
  std::vector<std::string> choices;
  std::optional<std::string> unit;
  std::optional<std::int64_t> panel_size;
  std::optional<std::string> evidence_policy;
  std::vector<std::string> reviewer_aliases;
  std::optional<std::string> tier;
  std::vector<std::string> sources;
};

/// The arguments of `quorum edit`: what is absent or empty stays as it is.
struct EditArgs {
  std::string id;
  std::optional<std::string> prompt;
  std::optional<QuorumMode> mode;
  std::vector<std::string> choices;
  std::optional<std::string> unit;
};

// Verbs with defaulted fields are declared outside their group record: a
// nested class cannot be default-constructed before the enclosing one is
// complete, which the variant member needs.
namespace quorum_verbs {
struct List {
  std::uint32_t page = 1;
  ActAs act_as;
};
}  // namespace quorum_verbs

namespace comment_verbs {
struct List {
  std::string public_id;
  CommentSort sort = CommentSort::kTop;
  std::optional<std::int64_t> limit;
  std::optional<std::string> cursor;
  bool all = false;
};
}  // namespace comment_verbs

namespace source_verbs {
struct Add {
  std::string path;  // raw bytes: a file-system path, never empty
  std::string name;
  SourceAdapterKind kind = SourceAdapterKind::kAuto;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};
struct Remove {
  std::string source_id;
  bool yes = false;
};
}  // namespace source_verbs

namespace tamsy_verbs {
struct Feed {
  std::optional<std::string> cursor;
  FeedSort sort = FeedSort::kNew;
};
}  // namespace tamsy_verbs

struct VerdictCommand {
  struct Show {
    std::string public_id;
  };
  struct Vote {
    std::string public_id;
    VerdictVoteDirection direction;
    ActAs act_as;
  };
  using Verb = std::variant<Show, Vote>;
  Verb verb;
};

struct QuorumCommand {
  using List = quorum_verbs::List;
  struct Show {
    std::string id;
    ActAs act_as;
  };
  struct Report {
    std::string id;
    ActAs act_as;
  };
  // The create and edit arguments are far wider than any other verb's, so
  // they live on the heap and every other verb stays small.
  struct Create {
    std::unique_ptr<CreateArgs> args;
    ActAs act_as;
  };
  struct Edit {
    std::unique_ptr<EditArgs> args;
    ActAs act_as;
  };
  struct Start {
    std::string id;
    std::optional<std::string> acknowledge;
    ActAs act_as;
  };
  struct Cancel {
    std::string id;
  };
  struct Rate {
    std::string decision_id;
    GateRating rating;
  };
  struct Delete {
    std::string id;
  };
  struct Restore {
    std::string id;
  };
  struct Watch {
    std::string id;
    std::optional<std::int64_t> from_seq;
    ActAs act_as;
  };
  using Verb = std::variant<List, Show, Report, Create, Edit, Start, Cancel, Rate,
                            Delete, Restore, Watch>;
  Verb verb;
};

struct CommentCommand {
  using List = comment_verbs::List;
  struct Add {
    std::string public_id;
    std::optional<std::string> message;
    std::optional<std::string> body_file;  // raw bytes: a path, or "-" for stdin
    std::optional<std::string> reply_to;
    std::vector<std::string> attach;       // raw bytes: paths
    ActAs act_as;
  };
  struct Delete {
    std::string comment_id;
    ActAs act_as;
  };
  struct Vote {
    std::string comment_id;
    VoteDirection direction;
    ActAs act_as;
  };
  struct Moderate {
    std::string comment_id;
    ModerateAction action;
  };
  using Verb = std::variant<List, Add, Delete, Vote, Moderate>;
  Verb verb;
};

struct SourceCommand {
  using Add = source_verbs::Add;
  struct List {};
  struct Show {
    std::string source_id;
  };
  using Remove = source_verbs::Remove;
  using Verb = std::variant<Add, List, Show, Remove>;
  Verb verb;
};

struct TamsyCommand {
  struct Me {
    ActAs act_as;
  };
  using Feed = tamsy_verbs::Feed;
  struct Connect {
    std::vector<std::string> source;
    std::optional<std::uint64_t> kb_map;
  };
  struct Status {};
  using Verb = std::variant<Me, Feed, VerdictCommand, QuorumCommand, CommentCommand,
                            Connect, SourceCommand, Status>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<TamsyCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

#pragma once

// The records a `tamsy` command line becomes: one variant per verb, in the
// order of the group's help listing. Field names are the argument ids; every
// record owns its values, compares field by field, and is moved, never
// copied, to the handler that takes it.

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
  bool operator==(const ActAs&) const = default;
};

/// The community vote on a verdict; exactly one is true after a parse.
struct VerdictVoteDirection {
  bool in_favor = false;  // `--for`
  bool against = false;
  bool clear = false;
  bool operator==(const VerdictVoteDirection&) const = default;
};

/// Whether a gate decision's advice helped; exactly one is true after a parse.
struct GateRating {
  bool up = false;
  bool down = false;
  bool operator==(const GateRating&) const = default;
};

/// A vote on a comment; exactly one is true after a parse.
struct VoteDirection {
  bool up = false;
  bool down = false;
  bool clear = false;
  bool operator==(const VoteDirection&) const = default;
};

/// What a moderator does to a comment; exactly one is true after a parse.
struct ModerateAction {
  bool hide = false;
  bool restore = false;
  bool operator==(const ModerateAction&) const = default;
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
  bool operator==(const CreateArgs&) const = default;
};

/// The arguments of `quorum edit`: what is absent or empty stays as it is.
struct EditArgs {
  std::string id;
  std::optional<std::string> prompt;
  std::optional<QuorumMode> mode;
  std::vector<std::string> choices;
  std::optional<std::string> unit;
  bool operator==(const EditArgs&) const = default;
};

// Verbs with defaulted fields are declared outside their group record: a
// nested class cannot be default-constructed before the enclosing one is
// complete, which the variant member needs.
namespace quorum_verbs {
struct List {
  std::uint32_t page = 1;
  ActAs act_as;
  bool operator==(const List&) const = default;
};
}  // namespace quorum_verbs

namespace comment_verbs {
struct List {
  std::string public_id;
  CommentSort sort = CommentSort::kTop;
  std::optional<std::int64_t> limit;
  std::optional<std::string> cursor;
  bool all = false;
  bool operator==(const List&) const = default;
};
}  // namespace comment_verbs

namespace source_verbs {
struct Add {
  std::string path;  // raw bytes: a file-system path, never empty
  std::string name;
  SourceAdapterKind kind = SourceAdapterKind::kAuto;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool operator==(const Add&) const = default;
};
struct Remove {
  std::string source_id;
  bool yes = false;
  bool operator==(const Remove&) const = default;
};
}  // namespace source_verbs

namespace tamsy_verbs {
struct Feed {
  std::optional<std::string> cursor;
  FeedSort sort = FeedSort::kNew;
  bool operator==(const Feed&) const = default;
};
}  // namespace tamsy_verbs

struct VerdictCommand {
  struct Show {
    std::string public_id;
    bool operator==(const Show&) const = default;
  };
  struct Vote {
    std::string public_id;
    VerdictVoteDirection direction;
    ActAs act_as;
    bool operator==(const Vote&) const = default;
  };
  using Verb = std::variant<Show, Vote>;
  Verb verb;
  bool operator==(const VerdictCommand&) const = default;
};

/// Records held on the heap are equal when what they hold is.
template <class Args>
bool same_args(const std::unique_ptr<Args>& a, const std::unique_ptr<Args>& b) {
  return a && b ? *a == *b : a == b;
}

struct QuorumCommand {
  using List = quorum_verbs::List;
  struct Show {
    std::string id;
    ActAs act_as;
    bool operator==(const Show&) const = default;
  };
  struct Report {
    std::string id;
    ActAs act_as;
    bool operator==(const Report&) const = default;
  };
  // The create and edit arguments are far wider than any other verb's, so
  // they live on the heap and every other verb stays small.
  struct Create {
    std::unique_ptr<CreateArgs> args;
    ActAs act_as;
    bool operator==(const Create& o) const { return same_args(args, o.args) && act_as == o.act_as; }
  };
  struct Edit {
    std::unique_ptr<EditArgs> args;
    ActAs act_as;
    bool operator==(const Edit& o) const { return same_args(args, o.args) && act_as == o.act_as; }
  };
  struct Start {
    std::string id;
    std::optional<std::string> acknowledge;
    ActAs act_as;
    bool operator==(const Start&) const = default;
  };
  struct Cancel {
    std::string id;
    bool operator==(const Cancel&) const = default;
  };
  struct Rate {
    std::string decision_id;
    GateRating rating;
    bool operator==(const Rate&) const = default;
  };
  struct Delete {
    std::string id;
    bool operator==(const Delete&) const = default;
  };
  struct Restore {
    std::string id;
    bool operator==(const Restore&) const = default;
  };
  struct Watch {
    std::string id;
    std::optional<std::int64_t> from_seq;
    ActAs act_as;
    bool operator==(const Watch&) const = default;
  };
  using Verb =
      std::variant<List, Show, Report, Create, Edit, Start, Cancel, Rate, Delete, Restore, Watch>;
  Verb verb;
  bool operator==(const QuorumCommand&) const = default;
};

struct CommentCommand {
  using List = comment_verbs::List;
  struct Add {
    std::string public_id;
    std::optional<std::string> message;
    std::optional<std::string> body_file;  // raw bytes: a path, or "-" for stdin
    std::optional<std::string> reply_to;
    std::vector<std::string> attach;  // raw bytes: paths
    ActAs act_as;
    bool operator==(const Add&) const = default;
  };
  struct Delete {
    std::string comment_id;
    ActAs act_as;
    bool operator==(const Delete&) const = default;
  };
  struct Vote {
    std::string comment_id;
    VoteDirection direction;
    ActAs act_as;
    bool operator==(const Vote&) const = default;
  };
  struct Moderate {
    std::string comment_id;
    ModerateAction action;
    bool operator==(const Moderate&) const = default;
  };
  using Verb = std::variant<List, Add, Delete, Vote, Moderate>;
  Verb verb;
  bool operator==(const CommentCommand&) const = default;
};

struct SourceCommand {
  using Add = source_verbs::Add;
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Show {
    std::string source_id;
    bool operator==(const Show&) const = default;
  };
  using Remove = source_verbs::Remove;
  using Verb = std::variant<Add, List, Show, Remove>;
  Verb verb;
  bool operator==(const SourceCommand&) const = default;
};

struct TamsyCommand {
  struct Me {
    ActAs act_as;
    bool operator==(const Me&) const = default;
  };
  using Feed = tamsy_verbs::Feed;
  struct Connect {
    std::vector<std::string> source;
    std::optional<std::uint64_t> kb_map;
    bool operator==(const Connect&) const = default;
  };
  struct Status {
    bool operator==(const Status&) const = default;
  };
  using Verb = std::variant<Me, Feed, VerdictCommand, QuorumCommand, CommentCommand, Connect,
                            SourceCommand, Status>;
  Verb verb;
  bool operator==(const TamsyCommand&) const = default;

  static Command augment_subcommands(Command cmd);
  static Result<TamsyCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

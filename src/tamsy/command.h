#pragma once

// The records a `tamsy` command line becomes: one variant
// per verb, in the order of the group's help listing.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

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

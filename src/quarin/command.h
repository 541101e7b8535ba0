#pragma once

// The records a `quarin` command line becomes: one variant
// per verb, in the order of the group's help listing.

#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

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

}  // namespace orvel::cli

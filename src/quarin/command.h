#pragma once

// The records a `quarin` command line becomes: one variant per verb, in the
// order of the group's help listing, each field named after its argument id
// and declared in the order of the verb's help. A record owns its values,
// holds them exactly as typed, compares field by field, and is moved to the
// board runner, which judges what they mean.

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

namespace ws_verbs {
struct Ls {
  bool operator==(const Ls&) const = default;
};
struct Create {
  std::string name{};
  std::string goal{};
  std::optional<std::string> problem{};
  std::optional<std::string> description{};
  std::vector<std::string> acceptance{};
  std::vector<std::string> verification{};
  std::optional<std::string> nickname{};
  bool operator==(const Create&) const = default;
};
struct Show {
  std::string slug{};
  bool operator==(const Show&) const = default;
};
struct Rank {
  std::string id{};
  std::int32_t n = 0;
  bool operator==(const Rank&) const = default;
};
struct Rename {
  std::string id{};
  std::string slug{};
  bool operator==(const Rename&) const = default;
};
}  // namespace ws_verbs

struct WsCommand {
  using Ls = ws_verbs::Ls;
  using Create = ws_verbs::Create;
  using Show = ws_verbs::Show;
  using Rank = ws_verbs::Rank;
  using Rename = ws_verbs::Rename;
  using Verb = std::variant<Ls, Create, Show, Rank, Rename>;
  Verb verb;
  bool operator==(const WsCommand&) const = default;
};

namespace horizon_verbs {
struct Ls {
  bool operator==(const Ls&) const = default;
};
struct Create {
  std::string name{};
  std::string outcome{};
  std::optional<std::string> nickname{};
  bool operator==(const Create&) const = default;
};
struct Edit {
  std::string id{};
  std::optional<std::string> name{};
  std::optional<std::string> outcome{};
  std::optional<std::string> nickname{};
  bool operator==(const Edit&) const = default;
};
struct Rank {
  std::string id{};
  std::int32_t n = 0;
  bool operator==(const Rank&) const = default;
};
struct Park {
  std::string id{};
  std::string note{};
  bool operator==(const Park&) const = default;
};
struct Unpark {
  std::string id{};
  bool operator==(const Unpark&) const = default;
};
struct Path {
  std::optional<std::string> id{};
  std::optional<std::string> view{};  // "next" or "full"
  bool operator==(const Path&) const = default;
};
}  // namespace horizon_verbs

struct HorizonCommand {
  using Ls = horizon_verbs::Ls;
  using Create = horizon_verbs::Create;
  using Edit = horizon_verbs::Edit;
  using Rank = horizon_verbs::Rank;
  using Park = horizon_verbs::Park;
  using Unpark = horizon_verbs::Unpark;
  using Path = horizon_verbs::Path;
  using Verb = std::variant<Ls, Create, Edit, Rank, Park, Unpark, Path>;
  Verb verb;
  bool operator==(const HorizonCommand&) const = default;
};

namespace quarin_verbs {
struct Ls {
  std::optional<std::string> state{};
  std::optional<std::string> stage{};
  std::optional<std::string> thread_type{};
  std::optional<std::string> lane{};
  std::optional<std::string> workstream{};
  std::optional<std::string> owner{};
  std::optional<std::string> q{};
  bool mine = false;
  bool unsettled = false;
  std::vector<std::string> tag{};
  std::optional<std::string> since{};
  bool waiting_on_me = false;
  std::optional<std::uint16_t> limit{};  // absent: the listing's own page size
  std::optional<std::string> cursor{};
  bool all = false;
  bool operator==(const Ls&) const = default;
};
struct Show {
  std::string id{};
  bool operator==(const Show&) const = default;
};
struct Create {
  std::string title{};
  std::optional<std::string> problem{};
  std::string goal{};
  std::optional<std::string> description{};
  std::vector<std::string> acceptance{};
  std::vector<std::string> verification{};
  std::optional<std::string> from{};
  std::optional<std::int32_t> propose_effort{};
  std::optional<std::string> propose_parent{};
  std::optional<std::string> next{};
  std::optional<std::string> nickname{};
  bool operator==(const Create&) const = default;
};
struct Edit {
  std::string id{};
  std::optional<std::string> title{};
  std::optional<std::string> goal{};
  std::optional<std::string> problem{};
  std::optional<std::string> description{};
  // Absent leaves the stored list alone; present replaces it, even when empty.
  std::optional<std::vector<std::string>> acceptance{};
  std::optional<std::vector<std::string>> verification{};
  std::optional<std::string> nickname{};
  bool operator==(const Edit&) const = default;
};
struct Pull {
  std::optional<std::string> id{};
  std::optional<std::string> from{};
  std::uint32_t ahead = 0;
  bool operator==(const Pull&) const = default;
};
struct Focus {
  bool operator==(const Focus&) const = default;
};
struct Velocity {
  bool operator==(const Velocity&) const = default;
};
struct LooseEnds {
  LooseEndsKind kind = LooseEndsKind::kComplexity;
  std::uint16_t limit = 1;
  std::optional<std::string> cursor{};
  bool operator==(const LooseEnds&) const = default;
};
struct State {
  std::string id{};
  std::string state{};
  std::optional<std::string> stage{};
  std::optional<std::string> next{};
  std::optional<std::string> waiting_on{};
  std::optional<std::string> note{};
  bool operator==(const State&) const = default;
};
/// One edge between two threads; `relate` records it, `unrelate` removes it.
struct Relation {
  std::string id{};
  RelationKind kind = RelationKind::kBlockedBy;
  std::string other{};
  bool operator==(const Relation&) const = default;
};
struct Relate : Relation {};
struct Unrelate : Relation {};
struct Rank {
  std::string id{};
  std::int32_t n = 0;
  bool operator==(const Rank&) const = default;
};
struct Park {
  std::string id{};
  std::string note{};
  bool operator==(const Park&) const = default;
};
struct Unpark {
  std::string id{};
  bool operator==(const Unpark&) const = default;
};
struct Check {
  std::string id{};
  std::uint64_t n = 0;
  bool undo = false;
  bool operator==(const Check&) const = default;
};
struct Handoff {
  std::string id{};
  std::string capsule{};
  std::optional<std::string> to{};
  std::optional<std::string> next{};
  bool operator==(const Handoff&) const = default;
};
struct Brief {
  std::string id{};
  bool operator==(const Brief&) const = default;
};
struct Plan {
  std::string id{};
  std::optional<std::string> plan{};
  bool show = false;
  bool confirm = false;
  std::optional<std::string> nickname{};
  bool operator==(const Plan&) const = default;
};
struct Settle {
  std::string id{};
  std::optional<std::int32_t> effort{};
  std::optional<std::string> parent{};
  bool as_suggested = false;
  bool undo = false;
  std::optional<std::string> nickname{};
  bool operator==(const Settle&) const = default;
};
/// One tag and its subjects: exactly one of the three is given after a parse.
struct Tagging {
  std::string name{};
  std::vector<std::string> thread{};
  std::optional<std::string> workstream{};
  std::optional<std::string> horizon{};
  bool operator==(const Tagging&) const = default;
};
struct Tag : Tagging {};
struct Untag : Tagging {};
struct Tags {
  bool operator==(const Tags&) const = default;
};
struct Suggest {
  std::string id{};
  std::optional<std::int32_t> effort{};
  std::optional<std::string> parent{};
  bool operator==(const Suggest&) const = default;
};
struct Import {
  std::string file{};
  bool dry_run = false;
  bool wait = false;
  bool operator==(const Import&) const = default;
};
struct ImportStatus {
  std::string id{};
  bool wait = false;
  bool operator==(const ImportStatus&) const = default;
};
}  // namespace quarin_verbs

struct QuarinCommand {
  using Ls = quarin_verbs::Ls;
  using Show = quarin_verbs::Show;
  using Create = quarin_verbs::Create;
  using Edit = quarin_verbs::Edit;
  using Pull = quarin_verbs::Pull;
  using Focus = quarin_verbs::Focus;
  using Velocity = quarin_verbs::Velocity;
  using LooseEnds = quarin_verbs::LooseEnds;
  using State = quarin_verbs::State;
  using Relate = quarin_verbs::Relate;
  using Unrelate = quarin_verbs::Unrelate;
  using Rank = quarin_verbs::Rank;
  using Park = quarin_verbs::Park;
  using Unpark = quarin_verbs::Unpark;
  using Check = quarin_verbs::Check;
  using Handoff = quarin_verbs::Handoff;
  using Brief = quarin_verbs::Brief;
  using Plan = quarin_verbs::Plan;
  using Settle = quarin_verbs::Settle;
  using Tag = quarin_verbs::Tag;
  using Untag = quarin_verbs::Untag;
  using Tags = quarin_verbs::Tags;
  using Suggest = quarin_verbs::Suggest;
  using Import = quarin_verbs::Import;
  using ImportStatus = quarin_verbs::ImportStatus;
  using Verb = std::variant<Ls, Show, Create, Edit, Pull, Focus, Velocity, LooseEnds,
                            WsCommand, HorizonCommand, State, Relate, Unrelate, Rank,
                            Park, Unpark, Check, Handoff, Brief, Plan, Settle, Tag,
                            Untag, Tags, Suggest, Import, ImportStatus>;
  Verb verb;
  bool operator==(const QuarinCommand&) const = default;

  static Command augment_subcommands(Command cmd);
  static Result<QuarinCommand> from_arg_matches(const ArgMatches& m);
};

/// The record for diagnostics: the variant's name, then each field's name and
/// value in declaration order, nested records inside `command`.
std::string debug_string(const QuarinCommand& command);
std::string debug_string(const WsCommand& command);
std::string debug_string(const HorizonCommand& command);

}  // namespace orvel::cli

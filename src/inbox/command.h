#pragma once

// The record an `inbox` command line becomes: one variant per verb, in the
// order of the group's help listing.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lib/base/error.h"
#include "lib/base/uuid.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

// Declared outside the record: a nested class with default member
// initializers cannot be default-constructed before the record is complete.
namespace inbox_verbs {
struct Ls {
  /// As typed: the runner refuses a blank one and sends any other untrimmed.
  std::optional<std::string> cursor{};
  bool all = false;
  std::optional<std::uint32_t> max_pages{};
  bool operator==(const Ls&) const = default;
};
struct Read {
  Uuid id{};
  bool operator==(const Read&) const = default;
};
struct Clear {
  Uuid id{};
  bool operator==(const Clear&) const = default;
};
}  // namespace inbox_verbs

struct InboxCommand {
  using Ls = inbox_verbs::Ls;
  using Read = inbox_verbs::Read;
  using Clear = inbox_verbs::Clear;
  using Verb = std::variant<Ls, Read, Clear>;
  Verb verb;
  bool operator==(const InboxCommand&) const = default;

  static Command augment_subcommands(Command cmd);
  static Result<InboxCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

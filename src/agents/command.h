#pragma once

// The record an `agents` command line becomes.

#include <string>
#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

// Declared outside the record: a nested class with default member
// initializers cannot be default-constructed before the record is complete.
namespace agents_verbs {
struct Show {
  /// "owner/name", as typed; the runner splits it.
  std::string repo{};
  /// Passed to the service as typed: it, not this program, reads the note.
  std::string commit{};
  bool operator==(const Show&) const = default;
};
}  // namespace agents_verbs

struct AgentsCommand {
  using Show = agents_verbs::Show;
  using Verb = std::variant<Show>;
  Verb verb;
  bool operator==(const AgentsCommand&) const = default;

  static Command augment_subcommands(Command cmd);
  static Result<AgentsCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli

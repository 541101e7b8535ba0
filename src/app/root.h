#pragma once

// The typed record a parsed command line becomes, assembled from every
// group's records. Handlers receive these, never the words.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/agents/command.h"
#include "src/auth/command.h"
#include "src/cli/command.h"
#include "src/cli/parser.h"
#include "src/cli/value_sets.h"
#include "src/inbox/command.h"
#include "src/persona/command.h"
#include "src/quarin/command.h"
#include "src/skills/command.h"
#include "src/tamsy/command.h"
#include "src/tdrl/command.h"
#include "src/team/command.h"
#include "src/update/command.h"

namespace orvel::cli {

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
  Commands command;
  bool json = false;
  /// What the command the words name declares of its writes.
  Receipt receipt{};
};

/// The root command tree with every group's definitions; a fresh tree each
/// call, so completion can reduce its own copy.
Command build_root_command();

/// The root command tree as the parse of `os_args` (argv including argv[0])
/// needs it: the top-level command the words enter is built in full, every
/// other one only as far as the root's own usage, help and errors show it.
/// Parsing `os_args` against it gives what parsing against
/// `build_root_command()` gives.
Command build_root_command_for(const std::vector<std::string>& os_args);

/// Parses `os_args` (argv including argv[0], raw bytes) against `root`.
/// `program_name` is what usage texts call the program. The `Error` is a
/// failure to read the records from a successful parse, which the driver
/// reports like a failed command.
std::variant<Cli, ParseExit, Error> parse_cli(Command root,
                                              const std::vector<std::string>& os_args,
                                              std::string_view program_name);

}  // namespace orvel::cli

#pragma once

// The command line up to the command it asks for. Everything that ends a run
// before a command does (a usage error, help, the version, a moved command
// word) is decided here, without touching the world, so that tests read it
// in their own process.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/app/root.h"
#include "src/cli/parser.h"

namespace orvel {

/// The refusal of a code-review command word that moved to the top level, or
/// none when the command line is not one of those.
std::optional<Error> moved_command(const std::vector<std::string>& args);

/// The name usage texts and completion scripts give the program: the last
/// component of the path it was started under, when that is a plain UTF-8
/// name, else "orvel".
std::string program_name(const std::vector<std::string>& args);

/// Reads `args` (argv, including the program's own path, as raw bytes) with
/// `program` as the program's name: the command it asks for, or how the run
/// ends without one, as the status and the text for standard output or
/// error. A moved command word and a parse whose records cannot be read end
/// like a failed command (status 1, the error on standard error).
std::variant<cli::Cli, cli::ParseExit> read_command_line(const std::vector<std::string>& args,
                                                         std::string_view program);

}  // namespace orvel

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace orvel {

/// Runs one command line (argv, including the program's own path, as raw
/// bytes) from start to exit status: 0 on success, 1 on a failed command with
/// its error on standard error, 2 on a usage error.
int run_program(const std::vector<std::string>& args);

/// The refusal of a code-review command word that moved to the top level, or
/// none when the command line is not one of those.
std::optional<Error> moved_command(const std::vector<std::string>& args);

/// The name usage texts and completion scripts give the program: the last
/// component of the path it was started under, when that is a plain UTF-8
/// name, else "orvel".
std::string program_name(const std::vector<std::string>& args);

}  // namespace orvel

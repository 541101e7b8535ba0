#pragma once

#include <string>
#include <vector>

namespace orvel {

/// Runs one command line (argv, including the program's own path, as raw
/// bytes) from start to exit status: 0 on success, 1 on a failed command with
/// its error on standard error, 2 on a usage error.
int run_program(const std::vector<std::string>& args);

}  // namespace orvel

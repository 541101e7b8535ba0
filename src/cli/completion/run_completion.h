#pragma once

#include <iosfwd>
#include <string_view>

#include "src/cli/command.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {

/// Writes the completion script for `shell` to `out`, completing the command
/// named `program_name` (the name the program was started under, so a
/// renamed or linked binary gets a script for its own name). `root` is the
/// unbuilt root tree; only a reduced copy of it is used. A failed write
/// leaves `out` in a failed state for the caller to report.
void run_completion(Shell shell, const Command& root, std::string_view program_name,
                    std::ostream& out);

}  // namespace orvel::cli

#pragma once

#include "src/cli/command.h"

namespace orvel::cli {

/// The copy of `cmd` that completion scripts are generated from: hidden
/// commands and arguments are gone at every depth, and so is any group that
/// names a hidden argument, since its rules would refer to nothing. Only
/// what shapes the words a user can type is carried over; settings that only
/// affect parsing or help layout keep their defaults. `cmd` is not changed.
Command completion_command(const Command& cmd);

}  // namespace orvel::cli

#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"
#include "src/program/output.h"
#include "src/skills/command.h"

namespace orvel {

/// Installing, removing and refreshing the built-in agent skills; local only.
/// `words` is the command line as the program received it, which tells
/// whether the level was named explicitly.
Status run_skills(cli::SkillsCommand command, const std::vector<std::string>& words, bool json,
                  Output& out);

}  // namespace orvel

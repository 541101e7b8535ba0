#pragma once

#include "lib/base/error.h"
#include "src/program/output.h"
#include "src/skills/command.h"

namespace orvel {

/// Installing, removing and refreshing the built-in agent skills; local only.
Status run_skills(cli::SkillsCommand command, bool json, Output& out);

}  // namespace orvel

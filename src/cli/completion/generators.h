#pragma once

// One script writer per shell. Each writes a complete script that, once
// sourced (or placed where the shell looks for completions), completes
// `model.program_name`: sub-commands at every depth, options, and the words
// of value sets.

#include <iosfwd>

#include "src/cli/completion/script_model.h"

namespace orvel::cli::completion {

void write_bash_script(const ScriptModel& model, std::ostream& out);
void write_zsh_script(const ScriptModel& model, std::ostream& out);
void write_fish_script(const ScriptModel& model, std::ostream& out);
void write_elvish_script(const ScriptModel& model, std::ostream& out);
void write_powershell_script(const ScriptModel& model, std::ostream& out);

}  // namespace orvel::cli::completion

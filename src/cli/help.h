#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/cli/command.h"

namespace orvel::cli {

/// The help page of a built command. `usage_name` is the command's path as
/// usage shows it ("orvel auth login"). The long form (--help) shows long
/// abouts, long helps and the "Possible values:" blocks, one argument per
/// paragraph; a command with nothing long to show renders the short form.
std::string render_help(const Command& cmd, std::string_view usage_name, bool long_form);

/// The usage line after "Usage: ", as help shows it.
std::string render_usage(const Command& cmd, std::string_view usage_name);

/// The usage line that usage errors show: the required arguments and those
/// in `used`, in declaration order.
std::string render_usage_with(const Command& cmd, std::string_view usage_name,
                              const std::vector<std::string>& used);

}  // namespace orvel::cli

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The directory that holds orvel's configuration and file-based credential
/// state: `ORVEL_HOME`, else `orvel` under `XDG_CONFIG_HOME`, else
/// `.config/orvel` under `HOME`, each counted when set and non-empty, and
/// `XDG_CONFIG_HOME` only when absolute (`xdg_base_dir`). Values are taken
/// as raw bytes, a relative `ORVEL_HOME` relative to the working directory.
/// Nothing on disk is created or checked. Fails with "HOME is required to
/// locate <subject>".
Result<std::filesystem::path> config_dir(std::string_view subject);

/// The configuration file `config` in the configuration directory.
Result<std::filesystem::path> config_path();

/// How a file of the configuration directory treats a variable whose value
/// is not UTF-8.
enum class NonUtf8 { Accept, Skip };

/// The same three variables in the same order, for a file that has its own
/// rule on non-UTF-8 values (one rule per variable) and its own message.
Result<std::filesystem::path> locate_config_file(std::string_view file_name,
                                                 NonUtf8 orvel_home, NonUtf8 xdg_config_home,
                                                 NonUtf8 home, std::string_view subject);

}  // namespace orvel

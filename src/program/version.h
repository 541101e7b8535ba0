#pragma once

#include <string>

namespace orvel {

/// The release this program is; compared with the release manifest.
inline constexpr const char kVersion[] = "0.11.7";

/// The Git commit the program was built from, or "unknown".
extern const char kBuildCommit[];

/// "0.11.7 (<commit>)", as `--version` shows it after the program name.
std::string version_with_commit();

}  // namespace orvel

#pragma once

// What installing and refreshing share about the files they look at.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/sys/fs.h"

namespace orvel::skills {

/// The file's bytes, or nothing when it does not exist; any other failure is
/// "read <label> <path>" over the system's error.
Result<std::optional<std::string>> read_if_exists(const FsPort& fs, const std::filesystem::path& path,
                                                  std::string_view label);

/// Whether a hook file's bytes are ours to replace: they hold the marker,
/// read as text with bytes that are not UTF-8 replaced.
bool is_own_hook(std::string_view bytes);

/// A path as messages show it: bytes that are not UTF-8 replaced by U+FFFD.
std::string shown(const std::filesystem::path& path);

}  // namespace orvel::skills

#pragma once

#include <filesystem>
#include <string>

#include "lib/base/error.h"

namespace orvel {

/// The whole file as UTF-8 text. Fails with the operating-system error (a
/// directory gives "Is a directory") or "stream did not contain valid UTF-8";
/// the caller adds what it was reading.
Result<std::string> read_text_file(const std::filesystem::path& path);

/// A path as text for messages; bytes that are not UTF-8 show as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace orvel

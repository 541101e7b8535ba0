#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The whole file as UTF-8 text. Fails with the operating-system error (a
/// directory gives "Is a directory") or "stream did not contain valid UTF-8";
/// the caller adds what it was reading.
Result<std::string> read_text_file(const std::filesystem::path& path);

/// Creates the directory that holds `file`, with its parents, when missing.
/// On failure the error reads "create <what> <directory>".
Status create_parent_dir(const std::filesystem::path& file, std::string_view what);

/// A path as text for messages; bytes that are not UTF-8 show as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace orvel

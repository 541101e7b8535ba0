#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

// Releases: a draft is created from a commit, artifacts are uploaded to it,
// then it is published. What a draft is made from, read before it is asked for.

/// The commit a release is made from: 7 to 64 hexadecimal digits are taken as
/// they are (trimmed); anything else is resolved by `git rev-parse` in the
/// current directory. Blocks while git runs.
Result<std::string> resolve_release_target(std::string_view target);

/// The notes from `--notes` or the file `--notes-file`, none when both are
/// absent or the text is blank. Blocks while the file is read.
Result<std::optional<std::string>> read_release_notes(
    const std::optional<std::string>& notes, const std::optional<std::filesystem::path>& notes_file);

}  // namespace orvel

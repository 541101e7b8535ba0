#pragma once

// `tdrl diff`: the runner itself is declared with the group's other runners
// in tdrl.h; these are the bodies it builds from the command line.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace orvel {

/// `target_ref` and `description`, each only when given; the description is
/// the text or the whole file, unchanged. Possibly the empty object.
Result<nlohmann::ordered_json> diff_update_body(
    const std::optional<std::string>& target, const std::optional<std::string>& description,
    const std::optional<std::filesystem::path>& description_file);

/// `diff_update_body`, refusing one that would change nothing.
Result<nlohmann::ordered_json> require_update_fields(
    const std::optional<std::string>& target, const std::optional<std::string>& description,
    const std::optional<std::filesystem::path>& description_file);

}  // namespace orvel

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvel::source_client {

/// The logical path of `path` below `root` (empty for the root itself), or
/// nothing when `path` is not below it component by component, steps up, or
/// has a component that is not UTF-8: a file without a logical path is one
/// no run can name, so nothing reached through a link may stand for it.
/// The one place a file-system path becomes a logical path, for admission
/// and for the held roots of the file-system port alike.
std::optional<std::string> relative_logical_path(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace orvel::source_client

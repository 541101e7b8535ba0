#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/expected.h"
#include "lib/plexa-source-client/admission/refusal.h"

namespace orvel::source_client {

/// Why a text is not a logical path (a relative, slash-separated name of a
/// file of a source).
enum class LogicalPathError : std::uint8_t {
  Empty,
  TooLong,
  Absolute,
  DotComponent,
  NotSlashSeparated,
  ControlCharacter,
};

/// The message a refusal carries for the error.
std::string_view logical_path_message(LogicalPathError error);

/// The longest logical path, in bytes.
inline constexpr std::size_t kMaxLogicalPathBytes = 1024;

/// The normalized form: empty components dropped, single slashes, no
/// leading or trailing slash. A `.` or `..` component, a backslash, a drive
/// prefix or a control character is refused rather than interpreted.
Expected<std::string, LogicalPathError> parse_logical_path(std::string_view text);

/// `parse_logical_path` for a path a run asked for: a failure is the refusal
/// of a malformed call.
Expected<std::string, ToolRefusal> parse_requested_path(std::string_view source_id, std::string_view text);

/// `root` with each component of the parsed `logical_path` appended.
std::filesystem::path join_logical_path(const std::filesystem::path& root, std::string_view logical_path);

/// The extension of the last component, ASCII letters lower-cased; nothing
/// for a name without a full stop or with only a leading one (`.env`).
std::optional<std::string> logical_path_extension(std::string_view logical_path);

}  // namespace orvel::source_client

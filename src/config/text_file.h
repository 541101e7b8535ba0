#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The whole file as UTF-8 text, read as `FsPort::read` reads a file the
/// program found by itself (a special file or one past 16 MiB is refused
/// naming it). Fails with the operating-system error (a directory gives "Is
/// a directory") or "stream did not contain valid UTF-8"; the caller adds
/// what it was reading.
Result<std::string> read_text_file(const std::filesystem::path& path);

/// The most a text file named on the command line may hold when nothing
/// smaller is known (a description, release notes): it all goes into one
/// request.
inline constexpr std::size_t kNamedTextLimit = std::size_t{16} << 20;

/// A text file the user named on the command line (`read_named_file`: a pipe
/// or `<(…)` is fine), read no further than one byte past `limit`. A longer
/// one fails with "<path> is larger than <limit>" whatever its bytes, so an
/// endless input ends at once; otherwise as `read_text_file`.
Result<std::string> read_named_text_file(const std::filesystem::path& path, std::size_t limit = kNamedTextLimit);

/// Creates the directory that holds `file`, with its parents, when missing.
/// On failure the error reads "create <what> <directory>".
Status create_parent_dir(const std::filesystem::path& file, std::string_view what);

/// A path as text for messages; bytes that are not UTF-8 show as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace orvel

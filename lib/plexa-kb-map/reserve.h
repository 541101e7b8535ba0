#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

/// The elision lines of a knowledge-base map and the room they need: what
/// the renderer keeps free while it chooses how many lines to show, so that
/// the lines telling the reader what was left out always fit.
namespace orvel::kb_map {

/// The key of the root directory among the directories and pending counts.
inline constexpr std::string_view kRootKey = ".";

/// Directories with files not shown yet, by path in byte order, with the
/// number of those files.
using PendingFiles = std::map<std::string, std::uint64_t, std::less<>>;

/// "... {k} more directories (call source.list with prefix "")." and a line feed.
std::string directories_elision_line(std::uint64_t hidden);

/// The line that counts `count` unshown files of `directory` (the root as
/// `kRootKey`), line feed included.
std::string files_elision_line(std::string_view directory, std::uint64_t count);

/// The reserve once the line of `directory` (holding `files` files) is shown
/// while `hidden` directory lines, this one included, are still hidden: one
/// fewer hidden directory to announce, and that directory's files to announce.
std::uint64_t elision_line_cost(std::uint64_t hidden, std::uint64_t reserve, std::string_view directory,
                                std::uint64_t files);

/// The reserve once one more file of `directory` is shown; `directory` must
/// be pending.
std::uint64_t reserve_map_budget(const PendingFiles& pending, std::uint64_t reserve, std::string_view directory);

}  // namespace orvel::kb_map

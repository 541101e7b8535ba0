#pragma once

// The line that has Git run the hidden `orvel auth git-ssh` instead of
// `ssh`, written and read: Git hands the setting to a shell, and the next
// `auth git-cert` reads it back to find the command it wraps.

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

/// The wrapper line for the executable `exe` and the key `key` (both
/// absolute paths as text), falling back to `fallback` when given: each
/// value single-quoted, whatever it holds.
std::string ssh_wrapper_line(std::string_view exe, std::string_view key, const std::optional<std::string>& fallback);

/// The command the wrapper line of some copy of orvel, for any key, falls
/// back to (none when it has none), or nothing when `line` is no such line:
/// a line in the wrapper's words, each value single-quoted as orvel writes
/// it, and no other shell syntax.
std::optional<std::optional<std::string>> wrapped_fallback(std::string_view line);

}  // namespace orvel

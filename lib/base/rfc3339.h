#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

/// The instant an RFC 3339 date-time names ("2024-03-05T23:30:45.123-02:00"),
/// to the second: the fraction is dropped and a leap second (":60") counts as
/// the last second of its minute. Anything outside the grammar, or a date or
/// time that does not exist, gives none.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

/// The UTC minute of `instant` as tables show it, "2024-03-06 01:30Z"; none
/// when its year lies outside -9999 to 9999, which four digits cannot hold.
std::optional<std::string> format_utc_minute(std::chrono::sys_seconds instant);

}  // namespace orvel

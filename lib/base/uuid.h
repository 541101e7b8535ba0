#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// A UUID's sixteen bytes, in the order its text form writes them.
using Uuid = std::array<std::uint8_t, 16>;

/// Reads a UUID in one of its usual text forms: 32 hexadecimal digits; the
/// hyphenated 8-4-4-4-12 form; that form inside braces; or that form after
/// the URN prefix "urn:uuid:", in lower case only. The digits may be of
/// either case. The error says what is wrong with the text: an invalid
/// character, a group of the wrong length, or a wrong length overall.
Result<Uuid> parse_uuid(std::string_view text);

/// The normalised text form: lowercase hyphenated 8-4-4-4-12, 36 characters,
/// whatever form the UUID was read from.
std::string format_uuid(const Uuid& uuid);

/// A version-7 UUID: `unix_ms` (its low 48 bits) first, then `random` with
/// the version and variant bits set over it. Time-ordered, so ids made one
/// after another sort in the order they were made.
Uuid uuid_v7(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random);

/// A new version-7 UUID from the system clock and the operating system's
/// random source, as lowercase hyphenated 8-4-4-4-12 text.
Result<std::string> new_uuid_v7_text();

}  // namespace orvel

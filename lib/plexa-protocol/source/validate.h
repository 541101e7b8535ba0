#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

/// The value rules that every validator of the source session shares. Each
/// rule checks one field and, when the field breaks it, fails with the one
/// text that names the field; success is `return {};`. Validators apply them
/// in a fixed order and return the first failure unchanged, so the texts here
/// are what a peer or a user finally reads.
namespace orvel::plexa::source {

/// The only protocol version this build speaks.
inline constexpr std::uint32_t kProtocolVersion = 1;

Status check_protocol_version(std::uint32_t version);

/// 1..=max bytes, content free.
Status check_bounded_text(std::string_view field, std::string_view value, std::size_t max);
/// 1..=max bytes of ASCII letters, digits, '.', '_', ':' or '-'.
Status check_identifier(std::string_view field, std::string_view value, std::size_t max);
/// 1..=max bytes of lower-case ASCII letters, digits, '.', '_' or '-'.
Status check_lower_name(std::string_view field, std::string_view value, std::size_t max);
/// 1..=max bytes of the standard base64 alphabet; padding is not checked.
Status check_base64(std::string_view field, std::string_view value, std::size_t max);
/// "sha256:" followed by 64 lower-case hexadecimal digits.
Status check_digest(std::string_view field, std::string_view value);
/// The shape of an RFC 3339 UTC timestamp ending in 'Z'; calendar values are
/// not checked.
Status check_timestamp(std::string_view field, std::string_view value);
/// A relative slash-separated path of 1..=1024 bytes with no empty, '.', '..',
/// drive-letter or backslash component (and no NUL byte).
Status validate_logical_path(std::string_view field, std::string_view value);

/// lo..=hi, inclusive at both ends: "{field} must be within {lo}..={hi}".
Status check_within(std::string_view field, std::uint64_t value, std::uint64_t lo,
                    std::uint64_t hi);

/// No two equal strings. Sorting views keeps the check at n log n whatever
/// the peer sends; a hash set would be quadratic under crafted collisions.
Status check_distinct(std::string_view field, const std::vector<std::string_view>& values);

/// Whether any two of `values` are equal, by the same method.
bool has_duplicates(std::vector<std::string_view> values);

/// A failed check with exactly `text`.
Error invalid(std::string text);

}  // namespace orvel::plexa::source

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

/// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding).
///
/// Decoding is strict because its input comes from the other side of a trust
/// boundary (signatures, public keys): exactly one text decodes to a given
/// byte string. Refused are white space, any byte outside the alphabet, a
/// length that is not a multiple of four, missing or misplaced padding, and
/// padding whose unused bits are not zero.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

/// The padded standard encoding, the one form `decode_base64_strict` accepts.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace orvel

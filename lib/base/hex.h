#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvel {

/// Two lowercase hexadecimal digits per byte, high nibble first: the form of
/// every digest and random name the program writes.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace orvel

/*
 * Spells bytes as lowercase hexadecimal, two digits per byte.
 */
#include "lib/base/hex.h"

namespace orvel {

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high nibble comes first, so 0xA7 gives "a" then "7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace orvel

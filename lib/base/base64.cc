/*
 * Converts bytes to padded standard Base64 and back, using one 64-character alphabet and a reverse
 * table built from it at compile time. Decoding reads four characters at a time and refuses the
 * whole text on any fault, so `encode_base64` output is the only form it accepts.
 */
#include "lib/base/base64.h"

#include <array>

namespace orvel {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xff;

// Every byte outside the alphabet, '=' included, maps to kInvalid, so a '=' anywhere but the
// padded tail of the last group fails the lookup.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  // Also guarantees that text[i + 3] below is always in range.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // '=' may only close the final quantum: "xx==" or "xxx=".
    std::size_t pad = 0;
    // Padding is only looked for in the last group; a '=' in an earlier group reaches the decode
    // loop and is refused there.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4 - pad; ++j) {
      const std::uint8_t v = kDecode[static_cast<unsigned char>(text[i + j])];
      if (v == kInvalid) return std::nullopt;
      acc = acc << 6 | v;
    }
    switch (pad) {
      case 0:
        out.push_back(static_cast<std::uint8_t>(acc >> 16));
        out.push_back(static_cast<std::uint8_t>(acc >> 8));
        out.push_back(static_cast<std::uint8_t>(acc));
        break;
      case 1:  // 18 bits carry 2 bytes; the 2 spare bits must be zero
        if (acc & 0x3) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
        break;
      // Example: "QQ==" gives acc = 16 << 6 | 16 = 1040; 1040 & 0xf is 0, and 1040 >> 4 = 65, the
      // byte 'A'.
      case 2:  // 12 bits carry 1 byte; the 4 spare bits must be zero
        if (acc & 0xf) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
        break;
    }
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t acc = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kAlphabet[acc >> 18 & 63];
    out += kAlphabet[acc >> 12 & 63];
    out += kAlphabet[acc >> 6 & 63];
    out += kAlphabet[acc & 63];
  }
  // The 0, 1 or 2 bytes left after the full groups.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t acc = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[acc >> 18 & 63];
    out += kAlphabet[acc >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t acc = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[acc >> 18 & 63];
    out += kAlphabet[acc >> 12 & 63];
    out += kAlphabet[acc >> 6 & 63];
    out += '=';
  }
  return out;
}

}  // namespace orvel

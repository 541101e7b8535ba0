/*
 * Reads the text forms of a UUID into sixteen bytes, writes its lowercase hyphenated form, and
 * builds version-7 UUIDs. parse_uuid strips a URN prefix or braces, rejects stray characters
 * before it judges length, then packs digits two to a byte while checking dash positions.
 * new_uuid_v7_text passes clock milliseconds and OS random bytes through uuid_v7 and then
 * format_uuid.
 */
#include "lib/base/uuid.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include "lib/base/hex.h"
#include "lib/base/random.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_dash_slot(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Result<Uuid> parse_uuid(std::string_view text) {
  std::string_view s = text;
  // 45 is the 9-byte prefix plus the 36-character hyphenated form; starts_with is case-sensitive,
  // so only a lowercase prefix is stripped.
  if (s.size() == 45 && s.starts_with("urn:uuid:")) s.remove_prefix(9);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);

  // A character that belongs in no form is named first, wherever it is.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '-' && hex_value(s[i]) < 0) {
      std::size_t len = std::max<std::size_t>(1, char_prefix_len(s.substr(i), 1));
      return Error("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                   "[0-9a-fA-F-], found `" +
                   utf8_lossy(s.substr(i, len)) + "` at " + std::to_string(i + 1));
    }
  }
  const bool hyphenated = s.size() == 36;
  if (s.size() != 32 && !hyphenated) {
    return Error("invalid length: expected length 32 for simple format, found " +
                 std::to_string(s.size()));
  }
  Uuid out{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash_expected = hyphenated && is_dash_slot(i);
    // In hyphenated text a dash must be at exactly 8, 13, 18 and 23, so a digit there or a dash
    // elsewhere means a group of the wrong length.
    if ((s[i] == '-') != dash_expected) {
      if (hyphenated) return Error("invalid group length");
      return Error("invalid character: a simple UUID holds no `-`, found one at " +
                   std::to_string(i + 1));
    }
    if (dash_expected) continue;
    // Each digit shifts in as the low nibble, so the first of a pair ends up high: "a3" gives
    // 0x0a, then 0xa3.
    out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] << 4 | hex_value(s[i]));
    ++nibble;
  }
  return out;
}

std::string format_uuid(const Uuid& uuid) {
  std::string out = to_lower_hex(uuid);
  // Inserting at the rightmost offset first keeps the smaller offsets valid, turning 32 digits
  // into 8-4-4-4-12.
  for (std::size_t at : {20, 16, 12, 8}) out.insert(at, 1, '-');
  return out;
}

Uuid uuid_v7(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random) {
  Uuid out{};
  // Big-endian, so byte 0 takes bits 40 to 47 and any bits above 48 are dropped.
  for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
  std::copy(random.begin(), random.end(), out.begin() + 6);
  // The version nibble 7 overwrites the top of byte 6, and the variant bits 10 overwrite the top
  // of byte 8.
  out[6] = static_cast<std::uint8_t>(0x70 | (out[6] & 0x0f));
  out[8] = static_cast<std::uint8_t>(0x80 | (out[8] & 0x3f));
  return out;
}

Result<std::string> new_uuid_v7_text() {
  std::array<std::uint8_t, 10> random{};
  ORVEL_TRY(fill_random(random));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return format_uuid(uuid_v7(static_cast<std::uint64_t>(ms), random));
}

}  // namespace orvel

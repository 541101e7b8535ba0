/*
 * Implements the shared field rules. Each check tests one value and on failure returns an Error
 * whose text names the field; the length-and-alphabet rules build that text through bound_text, so
 * their wording stays the same. Alphabet checks go through all_bytes, and duplicate detection
 * sorts a copy of the views and then looks for equal neighbours.
 */
#include "lib/plexa-protocol/source/validate.h"

#include <algorithm>

namespace orvel::plexa::source {
namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Each char is cast to unsigned char, so bytes above 0x7f compare as large values and fail every
// ASCII class. An empty value passes all_bytes trivially, which is why each caller tests for
// emptiness on its own.
template <class Pred>
bool all_bytes(std::string_view value, Pred pred) {
  return std::all_of(value.begin(), value.end(),
                     [&](char c) { return pred(static_cast<unsigned char>(c)); });
}

// For example, field "public_key", max 64 and tail " of base64" give "public_key must be 1..=64
// bytes of base64".
std::string bound_text(std::string_view field, std::size_t max, std::string_view tail) {
  std::string text(field);
  text += " must be 1..=";
  text += std::to_string(max);
  text += " bytes";
  text += tail;
  return text;
}

}  // namespace

Error invalid(std::string text) { return Error(std::move(text)); }

Status check_protocol_version(std::uint32_t version) {
  if (version != kProtocolVersion) return invalid("protocol_version must be 1");
  return {};
}

Status check_bounded_text(std::string_view field, std::string_view value, std::size_t max) {
  // Length is counted in bytes, so a multibyte UTF-8 character takes several units of max.
  if (value.empty() || value.size() > max) return invalid(bound_text(field, max, ""));
  return {};
}

Status check_identifier(std::string_view field, std::string_view value, std::size_t max) {
  auto ok = [](unsigned char c) {
    return is_ascii_letter(c) || is_digit(c) || c == '.' || c == '_' || c == ':' || c == '-';
  };
  if (value.empty() || value.size() > max || !all_bytes(value, ok))
    return invalid(bound_text(field, max, " of ASCII letters, digits, '.', '_', ':', or '-'"));
  return {};
}

Status check_lower_name(std::string_view field, std::string_view value, std::size_t max) {
  // This is check_identifier's alphabet without upper case and without ':'.
  auto ok = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '_' || c == '-';
  };
  if (value.empty() || value.size() > max || !all_bytes(value, ok))
    return invalid(bound_text(field, max, " of lowercase ASCII, digits, '.', '_', or '-'"));
  return {};
}

Status check_base64(std::string_view field, std::string_view value, std::size_t max) {
  // '+' and '/' of the standard alphabet pass, while '-' and '_' of the URL-safe alphabet fail.
  // '=' is accepted at any position, so a string made only of '=' passes.
  auto ok = [](unsigned char c) {
    return is_ascii_letter(c) || is_digit(c) || c == '+' || c == '/' || c == '=';
  };
  if (value.empty() || value.size() > max || !all_bytes(value, ok))
    return invalid(bound_text(field, max, " of base64"));
  return {};
}

Status check_digest(std::string_view field, std::string_view value) {
  constexpr std::string_view kPrefix = "sha256:";
  auto hex = [](unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
  // The exact length is tested first, so the part after the prefix is exactly 64 characters long;
  // upper-case hex digits fail.
  if (value.size() != kPrefix.size() + 64 || !value.starts_with(kPrefix) ||
      !all_bytes(value.substr(kPrefix.size()), hex))
    return invalid(std::string(field) + " must be 'sha256:' followed by 64 lowercase hex digits");
  return {};
}

Status check_timestamp(std::string_view field, std::string_view value) {
  auto shape_ok = [&] {
    // The minimum of 20 bytes guarantees that positions 4 to 16 exist: "YYYY-MM-DDTHH:MM:SSZ" is
    // exactly 20. The ten further bytes allow a '.' and up to nine fraction digits, so a 31-byte
    // value fails.
    if (value.size() < 20 || value.size() > 30) return false;
    if (value[4] != '-' || value[7] != '-' || value[10] != 'T' || value[13] != ':' ||
        value[16] != ':' || value.back() != 'Z')
      return false;
    // This character set refuses offsets such as "+01:00" and a lower-case 't' or 'z'; the digits
    // themselves are not range-checked.
    return all_bytes(value, [](unsigned char c) {
      return is_digit(c) || c == '-' || c == '.' || c == ':' || c == 'T' || c == 'Z';
    });
  };
  if (!shape_ok())
    return invalid(std::string(field) + " must be an RFC 3339 UTC timestamp ending in 'Z'");
  return {};
}

Status validate_logical_path(std::string_view field, std::string_view value) {
  auto ok = [&] {
    if (value.empty() || value.size() > 1024) return false;
    // Backslashes are refused outright, so no component can carry a Windows separator.
    if (value.find('\\') != std::string_view::npos) return false;
    if (value.find('\0') != std::string_view::npos) return false;
    // A leading letter followed by ':', such as "C:notes", is refused as a drive prefix even with
    // no slash after it.
    if (value.size() >= 2 && is_ascii_letter(static_cast<unsigned char>(value[0])) &&
        value[1] == ':')
      return false;
    // The path is split on '/' one component at a time. A leading, trailing or doubled slash
    // yields an empty component and fails: "/a", "a/" and "a//b" all fail.
    std::size_t start = 0;
    while (true) {
      std::size_t end = value.find('/', start);
      std::string_view part =
          value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (part.empty() || part == "." || part == "..") return false;
      // The last component has no '/' after it, so reaching npos after a good component ends the
      // walk with success.
      if (end == std::string_view::npos) return true;
      start = end + 1;
    }
  };
  if (!ok())
    return invalid(std::string(field) +
                   " must be a relative slash-separated path with no empty, '.', '..', "
                   "drive-letter, or backslash component");
  return {};
}

Status check_within(std::string_view field, std::uint64_t value, std::uint64_t lo,
                    std::uint64_t hi) {
  // The comparison is done in unsigned 64 bits, so 32-bit fields widen into it without loss.
  if (value < lo || value > hi)
    return invalid(std::string(field) + " must be within " + std::to_string(lo) +
                   "..=" + std::to_string(hi));
  return {};
}

// The vector is taken by value, so sorting rearranges a copy and the caller's order is untouched.
// Comparison is bytewise, so "A" and "a" count as distinct.
bool has_duplicates(std::vector<std::string_view> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) != values.end();
}

Status check_distinct(std::string_view field, const std::vector<std::string_view>& values) {
  if (has_duplicates(values)) return invalid(std::string(field) + " must not contain duplicates");
  return {};
}

}  // namespace orvel::plexa::source

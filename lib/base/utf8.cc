#include "lib/base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace orvel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Step {
  char32_t c;           // the scalar value, or U+FFFD
  std::size_t len;      // bytes consumed
  bool valid;
  bool truncated;       // invalid only because the input ended
};

// One decoding step over the well-formed ranges of Unicode's Table 3-7. On an
// ill-formed sequence it consumes exactly the maximal subpart, which gives the
// replacement count that browsers and Rust's lossy decoding agree on.
Step decode(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true, false};

  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    if (b0 == 0xED) hi = 0x9F;       // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false, false};
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (pos + len >= s.size()) return {kReplacement, len, false, true};
    const unsigned char b = byte(pos + len);
    const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, len, false, false};
    c = (c << 6) | (b & 0x3F);
    ++len;
  }
  return {c, len, true, false};
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len)
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> utf8_error(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Step st = decode(bytes, pos);
    if (!st.valid) {
      Utf8Error e;
      e.valid_up_to = pos;
      if (!st.truncated) e.error_len = st.len;
      return e;
    }
    pos += st.len;
  }
  return std::nullopt;
}

// The JSON reader runs this over every string it reads, so it skips ASCII a
// word at a time and checks multi-byte sequences without building the error.
bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

char32_t next_char(std::string_view bytes, std::size_t& pos) {
  const Step st = decode(bytes, pos);
  pos += st.len;
  return st.c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Step st = decode(bytes, pos);
    if (st.valid)
      out.append(bytes.substr(pos, st.len));
    else
      append_utf8(out, kReplacement);
    pos += st.len;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_char(text, pos);
  return n;
}

std::string_view utf8_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // The character that straddles the bound starts at most three bytes back;
  // stray continuation bytes of invalid text are characters of their own.
  std::size_t lead = max_bytes;
  for (int k = 0; k < 3 && lead > 0 && continuation(lead); ++k) --lead;
  if (continuation(lead)) return text.substr(0, max_bytes);
  const unsigned char b = static_cast<unsigned char>(text[lead]);
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return text.substr(0, lead + len > max_bytes ? lead : max_bytes);
}

std::size_t char_prefix_len(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_char(text, pos);
  return pos;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool contains_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (is_white_space(next_char(text, pos))) return true;
  return false;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::string_view trim_white_space(std::string_view text) {
  // Forward pass only: scanning backwards through UTF-8 would need its own
  // handling of invalid bytes, and the trimmed end is wherever the last
  // non-space character ended.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_white_space(next_char(text, pos))) {
      begin = std::min(begin, start);
      end = pos;
    }
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();)
    if (!is_white_space(next_char(text, pos))) end = pos;
  return text.substr(0, end);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_white_space(next_char(text, pos))) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

namespace {

struct CharRange {
  char32_t first, last;
};

// utf8proc has the categories but not Other_Alphabetic, hence a table of our
// own, regenerated by scripts/gen-letter-or-digit.py.
constexpr CharRange kLetterOrDigit[] = {
#include "lib/base/letter_or_digit_ranges.inc"
};

}  // namespace

bool is_letter_or_digit(char32_t c) {
  const auto* it = std::upper_bound(std::begin(kLetterOrDigit), std::end(kLetterOrDigit), c,
                                    [](char32_t v, const CharRange& r) { return v < r.first; });
  return it != std::begin(kLetterOrDigit) && c <= std::prev(it)->last;
}

double jaro(std::string_view a_text, std::string_view b_text) {
  std::u32string a, b;
  for (std::size_t pos = 0; pos < a_text.size();) a += next_char(a_text, pos);
  for (std::size_t pos = 0; pos < b_text.size();) b += next_char(b_text, pos);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;

  const std::size_t longer = std::max(a.size(), b.size());
  const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;

  std::vector<bool> b_used(b.size(), false);
  std::vector<char32_t> a_matched;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      if (!b_used[j] && a[i] == b[j]) {
        b_used[j] = true;
        a_matched.push_back(a[i]);
        break;
      }
    }
  }
  const std::size_t m = a_matched.size();
  if (m == 0) return 0.0;

  // Matched characters of b in b's order, compared with those of a in a's.
  std::size_t half_transpositions = 0, k = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!b_used[j]) continue;
    if (b[j] != a_matched[k]) ++half_transpositions;
    ++k;
  }
  const double md = static_cast<double>(m);
  const double t = static_cast<double>(half_transpositions) / 2.0;
  return (md / static_cast<double>(a.size()) + md / static_cast<double>(b.size()) + (md - t) / md) /
         3.0;
}

}  // namespace orvel

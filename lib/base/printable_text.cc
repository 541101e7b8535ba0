#include "lib/base/printable_text.h"

#include "lib/base/utf8.h"

namespace orvel {

namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

bool is_c0_or_del(unsigned char c, Layout layout) {
  if (layout == Layout::Lines && (c == '\n' || c == '\t')) return false;
  return c < 0x20 || c == 0x7F;
}

}  // namespace

bool is_control_char(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string printable_text(std::string_view text, Layout layout) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (is_c0_or_del(byte, layout)) {
        out += kReplacementBytes;
      } else {
        out += text[i];
      }
      continue;
    }
    // A character that steers the terminal, and bytes that are not UTF-8
    // at all (a lone 0x9B is CSI to a terminal that reads 8-bit controls),
    // both become one U+FFFD.
    std::size_t next = i;
    const char32_t c = next_char(text, next);
    if (c == 0xFFFD || is_control_char(c)) {
      out += kReplacementBytes;
    } else {
      out.append(text, i, next - i);
    }
    i = next - 1;
  }
  return out;
}

}  // namespace orvel

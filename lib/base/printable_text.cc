#include "lib/base/printable_text.h"

namespace orvel {

namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

bool is_c0_or_del(unsigned char c, Layout layout) {
  if (layout == Layout::Lines && (c == '\n' || c == '\t')) return false;
  return c < 0x20 || c == 0x7F;
}

// U+0080..U+009F, whose UTF-8 form is C2 80..C2 9F.
bool is_c1_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

std::string printable_text(std::string_view text, Layout layout) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_c0_or_del(static_cast<unsigned char>(text[i]), layout)) {
      out += kReplacementBytes;
    } else if (is_c1_at(text, i)) {
      out += kReplacementBytes;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace orvel

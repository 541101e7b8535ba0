/*
 * Measures UTF-8 text in terminal cells by summing utf8proc's width for each scalar value that
 * next_char decodes, and finds how many bytes fit within a column bound.
 */
#include "lib/base/text_width.h"

#include <utf8proc.h>

#include "lib/base/utf8.h"

namespace orvel {

namespace {

std::size_t char_width(char32_t c) {
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return width > 0 ? static_cast<std::size_t>(width) : 0;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) width += char_width(next_char(text, pos));
  return width;
}

std::size_t width_prefix_len(std::string_view text, std::size_t columns) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    width += char_width(next_char(text, next));
    // A zero-width character never raises the width, so combining marks after the last fitting
    // character join the prefix.
    if (width > columns) break;
    pos = next;
  }
  return pos;
}

}  // namespace orvel

/*
 * Writes plain text to an Output in two forms: rows whose values line up two blanks past the
 * widest label, counted in characters rather than bytes, and a titled block of free text.
 */
#include "src/tamsy/cards/text_output.h"

#include <algorithm>

#include "lib/base/utf8.h"

namespace orvel {

namespace {

constexpr std::string_view kBlockIndent = "  ";

}  // namespace

Status write_labelled_rows(Output& out, const LabelledRows& rows) {
  std::size_t width = 0;
  for (const auto& [label, value] : rows) width = std::max(width, char_count(label));
  for (const auto& [label, value] : rows) {
    std::string line = label;
    line.append(width - char_count(label) + 2, ' ');
    line += value;
    ORVEL_TRY(out.write_line(line));
  }
  return {};
}

Status write_text_block(Output& out, std::string_view title, std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Text that is empty or only white space writes nothing, not even the title.
  if (trimmed.empty()) return {};
  // Up to the end of the last word: leading white space is the author's.
  const std::string_view kept = text.substr(0, trimmed.data() + trimmed.size() - text.data());
  std::string block = "\n";
  block += title;
  block += ":\n";
  append_labelled_block(block, kBlockIndent, kept);
  return out.write_raw(block);
}

}  // namespace orvel

#include "lib/base/line_text.h"

#include "lib/base/printable_text.h"
#include "lib/base/text_width.h"
#include "lib/base/utf8.h"

namespace orvel {

std::string one_line(std::string_view value) { return printable_text(value, Layout::OneLine); }

std::string cut_line(std::string_view value) { return one_line(cut_value(value)); }

std::string cut_value(std::string_view value) {
  const std::size_t kept = char_prefix_len(value, kCutLineChars);
  if (kept == value.size()) return std::string(value);
  return std::string(value.substr(0, kept)) + "\u2026";
}

bool shown_whole(std::string_view value) { return char_prefix_len(value, kCutLineChars) == value.size(); }

std::string table_cell(std::string_view text) {
  std::string shown = one_line(text);
  if (display_width(shown) <= kMaxCellColumns) return shown;
  shown.resize(width_prefix_len(shown, kMaxCellColumns - 1));
  return shown + "\u2026";
}

std::string quoted_name(std::string_view name) {
  std::string escaped;
  for (const char c : one_line(name)) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  if (display_width(escaped) > kQuotedNameColumns) {
    // One cell is kept for the ellipsis, and an escape is never cut in two:
    // a lone backslash before it would read as escaping the ellipsis.
    std::size_t kept = width_prefix_len(escaped, kQuotedNameColumns - 1);
    std::size_t backslashes = 0;
    while (backslashes < kept && escaped[kept - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) --kept;
    escaped.resize(kept);
    escaped += "\u2026";
  }
  return '"' + escaped + '"';
}

void append_line(std::string& text, std::string_view line) {
  text += one_line(line);
  text += '\n';
}

void append_block(std::string& text, std::string_view block, std::size_t indent) {
  while (!block.empty() && (block.back() == '\n' || block.back() == '\r')) block.remove_suffix(1);
  bool line_start = false;
  for (char c : printable_text(block)) {
    if (line_start && c != '\n') text.append(indent, ' ');
    text += c;
    line_start = c == '\n';
  }
  text += '\n';
}

void append_labelled_block(std::string& text, std::string_view label, std::string_view block) {
  // Blanks alone only indent: an empty first line stays empty, as later ones do.
  const bool indent_only = label.find_first_not_of(' ') == std::string_view::npos;
  if (!indent_only || (!block.empty() && block.front() != '\n')) text += label;
  append_block(text, block, char_count(label));
}

namespace {

// `line` with each tab as the blanks up to the next multiple of 8 cells.
std::string expand_tabs(std::string_view line) {
  std::string out;
  std::size_t column = 0;
  for (;;) {
    const std::size_t tab = line.find('\t');
    const std::string shown = one_line(line.substr(0, tab));
    out += shown;
    if (tab == std::string_view::npos) return out;
    column += display_width(shown);
    const std::size_t blanks = 8 - column % 8;
    out.append(blanks, ' ');
    column += blanks;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

std::vector<std::string> quoted_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(trim_trailing_white_space(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;

  std::vector<std::string> quoted;
  for (std::size_t i = first; i < lines.size() && quoted.size() < kQuotedLines; ++i) {
    // Cut before the tabs widen it, so a huge line costs no more than a short one.
    const std::string_view line = lines[i].substr(0, char_prefix_len(lines[i], kCutLineChars + 1));
    quoted.push_back(line.empty() ? std::string() : "  " + cut_line(expand_tabs(line)));
  }
  const std::size_t left_out = lines.size() - first - quoted.size();
  if (left_out > 0)
    quoted.push_back("(" + std::to_string(left_out) + (left_out == 1 ? " more line" : " more lines") + " not shown)");
  return quoted;
}

}  // namespace orvel

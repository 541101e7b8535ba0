/*
 * Lays out plain-text tables in two passes: column widths are first taken from the headers and
 * every row, then each line is padded to those widths and written through `Output::write`, which
 * makes controls printable.
 */
#include "src/program/table.h"

#include <algorithm>

#include "lib/base/line_text.h"
#include "lib/base/text_width.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

void widen(std::vector<std::size_t>& widths, const std::vector<std::string>& cells) {
  // A line break in a cell would forge a row and a tab shift the columns,
  // so a cell is measured as it is shown.
  if (widths.size() < cells.size()) widths.resize(cells.size(), 0);
  // The width is that of the cell as shown, so one holding a line break or tab is measured after
  // `table_cell` has replaced it.
  for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], display_width(table_cell(cells[i])));
}

}  // namespace

Status render_table(Output& out, const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  widen(widths, headers);
  for (const auto& row : rows) widen(widths, row);
  // ORVEL_TRY returns the first failed write's error, so later rows are not written.
  ORVEL_TRY(write_table_row(out, headers, widths));
  for (const auto& row : rows) ORVEL_TRY(write_table_row(out, row, widths));
  return {};
}

Status write_table_row(Output& out, const std::vector<std::string>& cells,
                       const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += "  ";
    const std::string shown = table_cell(cells[i]);
    line += shown;
    // A cell past the known columns gets no padding.
    const std::size_t width = i < widths.size() ? widths[i] : 0;
    const std::size_t cells_taken = display_width(shown);
    // For a column 5 wide and a cell taking 2 terminal cells, 3 blanks are added; a cell already
    // as wide or wider gets none.
    if (cells_taken < width) line.append(width - cells_taken, ' ');
  }
  line += '\n';
  return out.write(line);
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  // `kept` is a byte count: for "héllo" and a limit of 2 it covers "hé", 3 bytes, and the result
  // is "hé...".
  const std::size_t kept = char_prefix_len(text, limit);
  if (kept == text.size()) return std::string(text);
  return std::string(text.substr(0, kept)) + "...";
}

}  // namespace orvel

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/program/output.h"

namespace orvel {

/// Writes a header line and one line per row in left-aligned columns, each as
/// wide as its widest cell in terminal cells (`display_width`: a wide
/// character takes two, a combining mark none), separated by two blanks. Cells are
/// shown as `table_cell` shows them; callers that want a shorter column cut
/// its cells with `truncate_chars` first.
/// The first failed write ends the table with the writer's error.
Status render_table(Output& out, const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows);

/// One line of a table: every cell padded to its column's width, the last one
/// too. A row may have fewer cells than there are columns.
Status write_table_row(Output& out, const std::vector<std::string>& cells,
                       const std::vector<std::size_t>& widths);

/// The first `limit` characters of `text`, followed by "..." when anything
/// was cut. Never splits a UTF-8 sequence.
std::string truncate_chars(std::string_view text, std::size_t limit);

}  // namespace orvel

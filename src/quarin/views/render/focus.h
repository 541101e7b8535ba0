#pragma once

// `orvel quarin focus`: the board's one reading of where attention belongs.
// The board decides; the view only lays its reading out, and shows a
// skeleton with every value empty for whatever the reading leaves out.

#include <optional>
#include <string>
#include <string_view>

#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The whole view of a reading: the horizon, its path, the fact line, the
/// next horizon, the two lanes, the quick wins and the loose-ends count.
void render_focus(std::string& out, const Json& reading);

/// "\n{title}\n", the sub-name in brackets when there is one, then one line
/// per row (with `from`), or the empty text when `rows` holds none.
void render_focus_section(std::string& out, std::string_view title, std::optional<std::string_view> sub_name,
                          const Json* rows, std::string_view empty_text);

/// "{id}  {name}", then the extras ("ktlo · effort 2") after two blanks.
std::string focus_row(const Json& row, bool show_from);

}  // namespace orvel::quarin

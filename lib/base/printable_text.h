#pragma once

#include <string>
#include <string_view>

namespace orvel {

/// What may stay as it is when text from outside is shown to a person.
enum class Layout {
  /// Line feeds and tabs keep the text's own lines and indentation.
  Lines,
  /// Everything on one line: a cell of a table, where a line feed would
  /// forge a row and a tab would shift the columns.
  OneLine,
};

/// `text` with every character that could move the cursor or start a
/// terminal command replaced by U+FFFD: the C0 controls (bar what `layout`
/// keeps), DEL and the C1 controls. Each replaced character stays one
/// character, so widths counted before and after agree. Bytes that are not
/// UTF-8 are left as they are.
std::string printable_text(std::string_view text, Layout layout = Layout::Lines);

}  // namespace orvel

#pragma once

#include <cstddef>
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

/// A character that could move the cursor, start a terminal command or turn
/// the direction in which the rest of a line reads: the C0 controls, DEL, the
/// C1 controls and every bidirectional control (the marks U+061C, U+200E and
/// U+200F, the embeddings and overrides U+202A to U+202E, the isolates U+2066
/// to U+2069).
bool is_control_char(char32_t c);

/// `text` with every control character (`is_control_char`) replaced by
/// U+FFFD, bar the line feeds and tabs that `layout` keeps. One-line text
/// thus shows a line feed, carriage return or tab as that same U+FFFD: a
/// space would hide that the field was broken, and a visible mark keeps a
/// forged row from reading as part of the field. Each replaced character
/// stays one character, so widths counted before and after agree. Bytes
/// that are not UTF-8 show as U+FFFD too, one for each invalid part (as
/// `utf8_lossy` reads them): a terminal may take a stray byte for a control.
std::string printable_text(std::string_view text, Layout layout = Layout::Lines);

}  // namespace orvel

#pragma once

// How text from outside (a reply, a file others write, a source's name) takes
// its place in the program's own lines. Column 0 and the line breaks belong
// to the program: a value inside a line stays on that line, and text that is
// multi-line by nature keeps its lines only indented under its label, so no
// server can write a line that passes for one of the program's.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

/// `value` shown inside a line of the program's own text: a line feed,
/// carriage return or tab in it, like every other control, is shown as
/// U+FFFD (`Layout::OneLine` of `printable_text`).
std::string one_line(std::string_view value);

/// The most characters `cut_line` keeps.
inline constexpr std::size_t kCutLineChars = 300;

/// A value from outside that may be of any size, shown inside a line of the
/// program's own text (a field of a reply that an error quotes, a service's
/// message): `one_line`, cut to `kCutLineChars` characters ending in "…"
/// when longer. However large the value, the line stays one a person reads.
std::string cut_line(std::string_view value);

/// `value` cut to `kCutLineChars` characters ending in "…" when longer, its
/// characters otherwise as they are: the cut of `cut_line` for a form that
/// shows controls in its own way (a JSON string's escapes).
std::string cut_value(std::string_view value);

/// Whether `cut_line` keeps `value` whole. A printed command carries only
/// such values: one with a cut value would run with another.
bool shown_whole(std::string_view value);

/// The most terminal cells a cell of a table takes: more than any real name,
/// path or id needs, so that only a value no person wrote is ever cut.
inline constexpr std::size_t kMaxCellColumns = 256;

/// `text` as a cell of a table shows it: on one line (`one_line`), and cut to
/// `kMaxCellColumns` terminal cells ending in "…" when wider, so that one
/// huge value neither fills a line nor pads every other row to its width.
std::string table_cell(std::string_view text);

/// The most terminal cells `quoted_name` shows between its quotes.
inline constexpr std::size_t kQuotedNameColumns = 60;

/// A name from outside as the program's own text quotes it, in a question
/// above all: between double quotes, on one line (`one_line`), each
/// `"` and `\` inside escaped with a backslash so that none can close the
/// quotation early, and cut to `kQuotedNameColumns` cells ending in "…" when
/// longer. A name of any length thus leaves the rest of the line, and what
/// the line says it acts on, in sight.
std::string quoted_name(std::string_view name);

/// `line` shown as `one_line`, and a line feed, at the end of `text`: a row,
/// a receipt, a hint, a progress line or a warning with values joined in.
void append_line(std::string& text, std::string_view line);

/// `block` at the end of `text`, its own line breaks kept and every line
/// after the first starting `indent` blanks in, then a line feed; trailing
/// line breaks are dropped, blank lines stay empty and controls other than
/// line feeds and tabs are shown as U+FFFD. The caller writes the label (or
/// the first line's indentation).
void append_block(std::string& text, std::string_view block, std::size_t indent);

/// `label` (the program's own, on one line) and then `block` as
/// `append_block` writes it, its further lines indented to the label's
/// width; a label of blanks alone indents the whole block (and, like any
/// indentation, is left out of a line that is empty).
void append_labelled_block(std::string& text, std::string_view label, std::string_view block);

/// The most lines `quoted_lines` shows of another program's text.
inline constexpr std::size_t kQuotedLines = 20;

/// Another program's text (what it wrote to standard error) as the lines of
/// a block under a message of the program's own (see `Error`): one element a
/// line, each starting two blanks in so that it reads as quoted. A tab
/// becomes blanks up to the next multiple of 8 cells of the quoted line;
/// every other control, and every byte that is not UTF-8, is U+FFFD, as in
/// `one_line`. White space at the end of each line and blank lines at
/// either end go; each line is cut like `cut_line`, and past `kQuotedLines`
/// lines one more, not quoted, says how many were left out.
std::vector<std::string> quoted_lines(std::string_view text);

}  // namespace orvel

#pragma once

// The text operations every Tamsy detail view shares, so that all of them
// have one shape: label and value rows first, then each long text as a
// titled block after a blank line. Widths count characters, never bytes;
// "white space" is the Unicode White_Space property.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "src/program/output.h"

namespace orvel {

/// A label and its value, in the order the caller wants them shown.
using LabelledRows = std::vector<std::pair<std::string, std::string>>;

/// "{label}{pad}  {value}" per row, every value starting two blanks after the
/// widest label and kept to its row (see `Output::write_line`). No rows
/// write nothing.
Status write_labelled_rows(Output& out, const LabelledRows& rows);

/// Nothing for blank text; otherwise a blank line, "{title}:", then the text
/// without its trailing white space, every line of it two blanks in
/// (leading blanks and inner line breaks stay), so none of it starts where
/// the program's own lines start.
Status write_text_block(Output& out, std::string_view title, std::string_view text);

}  // namespace orvel

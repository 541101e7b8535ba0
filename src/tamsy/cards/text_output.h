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
/// widest label. Values are written as they are: one holding a line break
/// goes on at the left margin. No rows write nothing.
Status write_labelled_rows(Output& out, const LabelledRows& rows);

/// Nothing for blank text; otherwise a blank line, "{title}:", then the text
/// without its trailing white space (leading blanks and inner line breaks
/// stay).
Status write_text_block(Output& out, std::string_view title, std::string_view text);

}  // namespace orvel

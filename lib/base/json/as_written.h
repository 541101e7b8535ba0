#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel::json {

/// A user's JSON text made ready to pass on as it was written: `text` must
/// hold one value (followed only by white space) within the reader's nesting
/// limit, and no object in it may repeat a key; the result is that value with
/// the white space between its tokens left out and every token byte for byte,
/// so a number keeps its digits and a string its escapes. Parsing and writing
/// it again would round an integer past 64 bits, reword a decimal and keep
/// only one of two repeated keys: a repeated key is refused ("duplicate field
/// `k` at line L column C", placed after the key), as is anything the reader
/// refuses, with the reader's message and position.
Result<std::string> compact_as_written(std::string_view text);

}  // namespace orvel::json

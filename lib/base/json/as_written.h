#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
/// refuses, with the reader's message and position; a number is judged by its
/// form only, so one past a double's range (`1e400`) goes on as written.
Result<std::string> compact_as_written(std::string_view text);

/// Where a member's value lies in a JSON text: bytes [begin, end).
struct ValueSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// The place of the member `key` of the object that the JSON document
/// `text` holds (the later one when the key is repeated, the one the
/// generic value keeps), or none when it holds no object or no such
/// member. A text that is no JSON document fails with the reader's message.
Result<std::optional<ValueSpan>> member_span(std::string_view text, std::string_view key);

/// The text of that member's value as written, or none.
Result<std::optional<std::string_view>> member_text(std::string_view text, std::string_view key);

/// The elements of the array that the JSON document `text` holds, each as
/// written, in order (element i is the generic value's element i), or none
/// when it holds no array. A text that is no JSON document fails with the
/// reader's message.
Result<std::optional<std::vector<std::string_view>>> element_texts(std::string_view text);

/// The compact text `compact_as_written` gives with the top-level object's
/// member `key` set to `value` (compact JSON text): an existing member
/// keeps its place, a new one goes last. Any other value is left as it is.
/// `compact` must be a text `compact_as_written` gave, or one that
/// `append_compact_json_text` gave of a JSON document (a reply as received,
/// whose repeated keys stay: the later one is set).
std::string set_member_as_written(std::string compact, std::string_view key, std::string_view value);

}  // namespace orvel::json

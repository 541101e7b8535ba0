#pragma once

// An in-place editor for JSON files that belong to other programs (Claude
// Code's `settings.json`), which their users edit by hand: the text is never
// parsed and written out again, so layout, number text (`1.10`, integers
// beyond 64 bits), member order and repeated members all stay. An edit is
// one splice of text, and it is kept only when the result reads as the
// original document plus exactly the one change.

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The one place the editor changes: `key` inside the object that the
/// top-level member `object` holds, as in { "object": { "key": "value" } }.
/// Where a name is repeated, the last member counts, as readers of the file
/// (JavaScript's JSON.parse among them) take the last.
struct JsonObjectKey {
  std::string_view object;
  std::string_view key;
};

/// What a document holds at a `JsonObjectKey`.
struct JsonObjectKeyLookup {
  enum class Kind {
    /// The key holds a string, in `value`.
    kString,
    /// The key, or its object, is absent, or the key holds something other
    /// than a string: `json_set_string` may write it.
    kSettable,
    /// The document is not an object.
    kNotObject,
    /// The top-level member `object` is not an object.
    kMemberNotObject,
  };
  Kind kind = Kind::kSettable;
  std::string value;
};

/// Reads `text` as JSON and looks at `at`. A text that is empty or only
/// white space is the empty object. A text that does not parse fails with
/// the reader's message and its line and column; so do bytes that are not
/// UTF-8 and a byte order mark, which JSON does not allow.
Result<JsonObjectKeyLookup> json_lookup(std::string_view text, const JsonObjectKey& at);

/// `text` with `at` set to `value` as a JSON string: a missing object becomes
/// the last top-level member, a missing key the last member of its object,
/// and a value that is not a string is replaced where it stands; new members
/// take the indentation of their neighbours. Every other byte stays. Fails as
/// `json_lookup` does, when the lookup is not `kSettable` ("not an object",
/// "<object> is not an object", "<key> is set"), and with "unsupported
/// layout" when the splice would not read back as `text` plus exactly the
/// one key.
Result<std::string> json_set_string(std::string_view text, const JsonObjectKey& at, std::string_view value);

}  // namespace orvel

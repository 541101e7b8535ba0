#pragma once

// An in-place editor for TOML files that their users edit by hand (other
// programs' and this program's own): the text is never parsed and written out again,
// so comments, blank lines, quoting and order all stay. An edit is one
// splice of text, and it is kept only when the parser reads the result as
// the original document with exactly the one change.

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The one place the editor changes: `key` inside the inline table
/// `inline_table` of the top-level table `table`, as in
///   [table]
///   inline_table = { key = "value" }
/// A key that is already there is found whatever form its tables take, as
/// `inline_table.key = "value"` under `[table]`, as the whole dotted key at
/// the top level, or under a section `[table.inline_table]`.
struct TomlInlineKey {
  std::string_view table;
  std::string_view inline_table;
  std::string_view key;
};

/// What a document holds at a `TomlInlineKey`.
struct TomlInlineKeyLookup {
  enum class Kind {
    /// The key holds a string, in `value`.
    kString,
    /// The key, or its inline table, or its table, is absent, or the key
    /// holds something other than a string: `toml_set_string` may write it.
    kSettable,
    /// The key is absent and `table` is a plain value, an array or an
    /// inline table.
    kTableNotTable,
    /// The key is absent and `inline_table` is not an inline table (a
    /// section of its own, a table made by dotted keys, or a value).
    kNotInlineTable,
  };
  Kind kind = Kind::kSettable;
  std::string value;
};

/// Reads `text` as TOML and looks at `at`. A text that does not parse fails
/// with the parser's description and its line and column.
Result<TomlInlineKeyLookup> toml_lookup(std::string_view text, const TomlInlineKey& at);

/// `text` with `at` set to `value` as a TOML basic string: a missing table
/// becomes a section at the end, a missing inline table a line of its table,
/// a missing key the last member of its inline table, and a value that is not
/// a string is replaced where it stands, in whatever form its key is written.
/// Every other byte stays. Fails as
/// `toml_lookup` does, when the lookup is not `kSettable` ("<table> is not a
/// table", "<table>.<inline_table> is not an inline table", "<key> is set"),
/// and with "unsupported layout" when the splice would not read back as
/// `text` plus exactly the one key.
Result<std::string> toml_set_string(std::string_view text, const TomlInlineKey& at,
                                    std::string_view value);

/// `text` without the top-level key `key` (one written before any section):
/// its lines, from the key to the end of its value's line, go whole, with a
/// comment that ends that line; every other byte stays. A key that is absent
/// leaves `text` as it is. Fails as `toml_lookup` does on a text that does
/// not parse, and with "unsupported layout" when the key shares a line with
/// something else, or is written as a dotted key or a section of its own.
Result<std::string> toml_remove_root_key(std::string_view text, std::string_view key);

}  // namespace orvel

#pragma once

// How this program spells a key and a string value in the TOML it writes,
// whether a whole file or one splice into a file someone else keeps.

#include <string>
#include <string_view>

namespace orvel {

/// `text` as a TOML basic string: in quotation marks, with the quotation
/// mark, the backslash and every control character escaped, DEL included,
/// which TOML forbids raw.
std::string toml_basic_string(std::string_view text);

/// `key` bare when TOML allows it (A to Z, a to z, digits, "_" and "-"),
/// else as a basic string.
std::string toml_key(std::string_view key);

}  // namespace orvel

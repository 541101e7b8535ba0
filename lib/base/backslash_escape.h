#pragma once

#include <string_view>

namespace orvel {

/// The two-character escape that JSON strings and TOML basic strings share
/// for `c`: the quotation mark, the backslash and the five named controls.
/// Empty for any other byte, which each format escapes its own way or not at all.
constexpr std::string_view backslash_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return {};
  }
}

}  // namespace orvel

/*
 * Spells values and keys for TOML output: toml_basic_string quotes and escapes text byte by byte,
 * and toml_key falls back to it only when a key has a character outside the bare-key set.
 */
#include "src/config/toml_text.h"

#include <cstdio>

#include "lib/base/backslash_escape.h"

namespace orvel {

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (const std::string_view escaped = backslash_escape(c); !escaped.empty()) {
      out += escaped;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      // Bytes from 0x80 up pass through unchanged, so UTF-8 text keeps its multibyte sequences.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

namespace {

bool is_bare_key(std::string_view key) {
  // An empty key cannot be bare, so it is written quoted.
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string toml_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_basic_string(key); }

}  // namespace orvel

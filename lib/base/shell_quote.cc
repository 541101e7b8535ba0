/*
 * Turns values into shell words for a printed command line. `shell_quote` leaves a word of plain
 * bytes bare and otherwise single-quotes it. `shell_word` switches to the `$'…'` form whenever the
 * value holds a character `is_control_char` flags, whatever quoting the caller chose.
 * `shell_option` and `shell_arguments` join such words, using "=" or "--" so that a value starting
 * with "-" is not read as an option.
 */
#include "lib/base/shell_quote.h"

#include <algorithm>

#include "lib/base/printable_text.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '_';
}

bool holds_control(std::string_view text) {
  // `next_char` moves `i` past one whole character, so the check runs per character, not per byte.
  for (std::size_t i = 0; i < text.size();)
    if (is_control_char(next_char(text, i))) return true;
  return false;
}

// Only ANSI-C quoting writes a control character in printable bytes; the
// printed line would otherwise show U+FFFD where the value holds it.
std::string ansi_c_quote(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "$'";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    if (is_control_char(c)) {
      // Every byte of the flagged character is escaped, so a three-byte UTF-8 control becomes
      // three `\xHH`.
      for (std::size_t j = start; j < i; ++j) {
        const auto byte = static_cast<unsigned char>(text[j]);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    } else if (c == '\\' || c == '\'') {
      // Inside `$'…'` a backslash or quote would escape or end the word, so each gets a backslash.
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out.append(text, start, i - start);
    }
  }
  out += '\'';
  return out;
}

std::string shell_word(std::string_view value, std::string (*quote)(std::string_view)) {
  return holds_control(value) ? ansi_c_quote(value) : quote(value);
}

bool reads_as_option(std::string_view value) { return !value.empty() && value.front() == '-'; }

}  // namespace

std::string shell_option(std::string_view option, std::string_view value,
                         std::string (*quote)(std::string_view)) {
  std::string out(option);
  // For example, `shell_option("--name", "-x")` gives `--name=-x`, since `-x` is plain and stays
  // unquoted.
  out += reads_as_option(value) ? '=' : ' ';
  out += shell_word(value, quote);
  return out;
}

std::string shell_arguments(std::initializer_list<std::string_view> words, std::string_view options) {
  // One word starting with "-" puts "--" before all the words, so the options must come first.
  const bool escaped = std::any_of(words.begin(), words.end(), reads_as_option);
  std::string out;
  if (escaped && !options.empty()) {
    out += options;
    out += ' ';
  }
  if (escaped) out += "--";
  for (std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += shell_word(word, shell_quote);
  }
  if (!escaped && !options.empty()) {
    out += ' ';
    out += options;
  }
  return out;
}

std::string shell_quote(std::string_view text) {
  // `all_of` holds on an empty range, so without the empty check an empty value would print as
  // nothing.
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_plain)) return std::string(text);
  return shell_single_quote(text);
}

std::string shell_single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Inside single quotes nothing is special but the quote itself, which
    // can only be written by ending the quoting around an escaped one.
    if (c == '\'') {
      // "it's" becomes `'it'\''s'`.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace orvel

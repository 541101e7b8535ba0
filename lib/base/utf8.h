#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text in orvel is UTF-8 bytes in std::string. These helpers decide validity,
// decode leniently for display, and count and compare by Unicode scalar value
// (never by byte, never by terminal width).

namespace orvel {

/// Where a byte string stops being UTF-8.
struct Utf8Error {
  /// Bytes before the first invalid sequence; that prefix is valid UTF-8.
  std::size_t valid_up_to = 0;
  /// Length of the invalid sequence, or absent when the input ends in the
  /// middle of a sequence that could still have been completed.
  std::optional<std::size_t> error_len;

  /// "invalid utf-8 sequence of N bytes from index I" or
  /// "incomplete utf-8 byte sequence from index I".
  std::string message() const;
};

/// The first error, or absent when `bytes` is valid UTF-8.
std::optional<Utf8Error> utf8_error(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

/// Decodes the scalar value at `pos` and advances `pos` past it. A maximal
/// invalid subpart (the longest prefix of a well-formed sequence, or one byte)
/// is consumed as a single U+FFFD. `pos` must be before the end.
char32_t next_char(std::string_view bytes, std::size_t& pos);

/// Appends the UTF-8 form of `c` (a scalar value).
void append_utf8(std::string& out, char32_t c);

/// `bytes` with every maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Number of scalar values; each invalid subpart counts as one.
std::size_t char_count(std::string_view text);

/// Byte length of the first `n` characters of `text` (all of it when shorter).
std::size_t char_prefix_len(std::string_view text, std::size_t n);

/// The longest prefix of `text` of at most `max_bytes` bytes that does not
/// end inside a character: bounded texts are cut this way, without a marker.
std::string_view utf8_cut(std::string_view text, std::size_t max_bytes);

/// The Unicode White_Space property.
bool is_white_space(char32_t c);
bool contains_white_space(std::string_view text);
/// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);
/// `text` without White_Space characters at its end.
std::string_view trim_trailing_white_space(std::string_view text);
/// The words of `text` joined by one space, for text shown on one line:
/// every White_Space character (vertical ones included) separates words.
/// Empty or blank text gives the empty text.
std::string collapse_white_space(std::string_view text);

/// `text` with A to Z lowered and every other byte kept: for the words of
/// protocols and prompts, whose letter case is ASCII alone.
std::string ascii_lower(std::string_view text);
/// Whether `a` and `b` differ at most in the letter case of A to Z.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

/// A letter or digit in the wide sense: the Alphabetic property (which takes
/// in combining vowel signs and circled letters) or a number category (Nd,
/// Nl, No).
bool is_letter_or_digit(char32_t c);

/// Jaro similarity of two texts by character, from 0.0 to 1.0. Two empty
/// texts are identical (1.0); an empty and a non-empty one share nothing (0.0).
double jaro(std::string_view a, std::string_view b);

}  // namespace orvel

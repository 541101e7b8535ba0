#include "src/quarin/views/nickname.h"

#include <cctype>

#include "lib/base/printable_text.h"
#include "lib/base/utf8.h"

namespace orvel::quarin {

std::string_view nickname_error_text(NicknameError error) {
  switch (error) {
    case NicknameError::kEmpty:
      return "a nickname cannot be empty";
    case NicknameError::kTooLong:
      return "a nickname is at most 24 characters";
    case NicknameError::kLineBreak:
      return "a nickname is one line, with no line breaks";
    case NicknameError::kControl:
      return "a nickname cannot hold control or text-direction characters";
    case NicknameError::kLooksLikeId:
      return "a nickname cannot look like an id (qt-xxxx or qh-xxxx)";
  }
  return {};
}

namespace {

// Only "qt-" / "qh-" and hex digits are compared, all ASCII. Full Unicode
// lower-casing maps just two non-ASCII code points into ASCII (U+212A KELVIN
// SIGN to k, U+0130 to i followed by a combining dot), and neither k nor i is
// a prefix letter or a hex digit, so ASCII lower-casing decides the same.
bool looks_like_id(std::string_view text) {
  if (text.size() < 7) return false;
  const char q = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
  if (q != 'q' || (kind != 't' && kind != 'h') || text[2] != '-') return false;
  for (char c : text.substr(3)) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!std::isxdigit(static_cast<unsigned char>(lower))) return false;
  }
  return true;
}

// A nickname is shown on every surface of the board, so besides a line break
// nothing in it may steer a terminal or turn the reading direction. Controls
// that are white space (a tab, U+0085) are collapsed before this is asked.
bool holds_control(std::string_view text) { return printable_text(text, Layout::OneLine) != text; }

}  // namespace

std::variant<std::string, NicknameError> validate_nickname(std::string_view text) {
  if (text.find_first_of("\n\r") != std::string_view::npos) return NicknameError::kLineBreak;
  std::string collapsed = collapse_white_space(text);
  if (holds_control(collapsed)) return NicknameError::kControl;
  if (collapsed.empty()) return NicknameError::kEmpty;
  if (char_count(collapsed) > kNicknameMaxChars) return NicknameError::kTooLong;
  if (looks_like_id(collapsed)) return NicknameError::kLooksLikeId;
  return collapsed;
}

std::string propose_nickname(std::string_view title) {
  // The controls go before the white space is collapsed, so that the words
  // on either side of a removed one stay one space apart. Bytes that are not
  // UTF-8 become U+FFFD, so that removing a control never joins two of them
  // into a character.
  std::string shown;
  for (std::size_t pos = 0; pos < title.size();) {
    const char32_t c = next_char(title, pos);
    if (!is_control_char(c) || is_white_space(c)) append_utf8(shown, c);
  }
  std::string collapsed = collapse_white_space(shown);
  if (char_count(collapsed) <= kNicknameMaxChars) return collapsed;
  std::size_t cut_len = char_prefix_len(collapsed, kNicknameMaxChars);
  std::size_t after = cut_len;
  if (is_letter_or_digit(next_char(collapsed, after))) {
    // The cut ends inside a word: drop that word unless it is the only one.
    const std::size_t space = std::string_view(collapsed).substr(0, cut_len).rfind(' ');
    if (space != std::string_view::npos) cut_len = space;
  }
  return trim_trailing_non_alnum(std::string_view(collapsed).substr(0, cut_len));
}

std::string trim_trailing_non_alnum(std::string_view text) {
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < text.size();)
    if (is_letter_or_digit(next_char(text, pos))) keep = pos;
  return std::string(text.substr(0, keep));
}

}  // namespace orvel::quarin

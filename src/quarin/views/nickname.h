#pragma once

// The short display text that board surfaces show in place of an id: how a
// typed nickname is checked and normalised, and what is offered from a title
// when the user is asked for one. Pure text functions.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace orvel::quarin {

/// The most characters (scalar values) a nickname may have.
inline constexpr std::size_t kNicknameMaxChars = 24;

enum class NicknameError { kEmpty, kTooLong, kLineBreak, kControl, kLooksLikeId };

/// The refusal as the user reads it, lower case and without a full stop.
std::string_view nickname_error_text(NicknameError error);

/// The nickname to send (collapsed, in the case typed) or why it is refused.
std::variant<std::string, NicknameError> validate_nickname(std::string_view text);

/// A nickname offered from a title: the collapsed title without its control
/// characters, or when too long its first words that fit, without trailing
/// punctuation. Not validated.
std::string propose_nickname(std::string_view title);

/// `text` without the characters after its last letter or digit.
std::string trim_trailing_non_alnum(std::string_view text);

}  // namespace orvel::quarin

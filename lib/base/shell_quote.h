#pragma once

#include <string>
#include <string_view>

// The one way the program writes a value into a command line that the user
// may copy and run: a value from a reply must stay one word and must never
// expand, so a server can never choose what the copied command runs.

namespace orvel {

/// `text` unchanged when every byte is an ASCII letter, digit or one of
/// `-./:_` (a plain cursor or id reads as it is); otherwise the whole text in
/// single quotes, each `'` written as `'\''`. An empty text gives `''`.
std::string shell_quote(std::string_view text);

/// `text` always in single quotes, each `'` written as `'\''`: one POSIX
/// shell word whatever it holds.
std::string shell_single_quote(std::string_view text);

}  // namespace orvel

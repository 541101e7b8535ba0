#pragma once

#include <initializer_list>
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

/// An option and its value in a printed command, written so that the
/// program's own parser takes the value back as printed: "OPTION QUOTED"
/// (`quote` of the value, `shell_quote` unless the hint's form fixes
/// another), or "OPTION=QUOTED" when the value begins with "-", which as a
/// word of its own would read as another option. A value holding a
/// character the output shows as U+FFFD (`is_control_char`: a line break,
/// an escape, a bidirectional control) is written as one `$'…'` word with
/// that character's bytes as `\xHH`, as bash, zsh and ksh read it. NUL
/// cannot be passed in an argument at all; it is written as `\x00` too.
std::string shell_option(std::string_view option, std::string_view value,
                         std::string (*quote)(std::string_view) = shell_quote);

/// The arguments of a printed command, written so that the program's own
/// parser takes them back as printed: "WORDS OPTIONS" (`options` as the
/// caller wrote it, for example with `shell_option`; none when empty), each
/// positional word quoted as `shell_option` quotes a value. When a word
/// begins with "-", which would read as an option, "OPTIONS -- WORDS": the
/// parser takes every word after "--" as a positional.
std::string shell_arguments(std::initializer_list<std::string_view> words, std::string_view options = {});

}  // namespace orvel

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// Whether someone can be asked, and asking them one question. Abstract so
/// that tests can answer; the real one is `OsTerminal`.
class TerminalPort {
 public:
  virtual ~TerminalPort() = default;
  /// Standard input and standard error are both terminals. Standard output
  /// is not consulted, so output may be redirected while questions are asked.
  virtual bool is_terminal() const = 0;
  /// The answer to `question`, or none when the input ended before a line
  /// began (Ctrl-D, a closed pipe, a file of fewer answers). An empty answer
  /// (Enter) is the only one that may take a question's default: the end of
  /// input is no answer, and the caller stops there (`no_answer`).
  virtual Result<std::optional<std::string>> prompt(std::string_view question) const = 0;
};

/// The controlling terminal through standard input and standard error.
class OsTerminal final : public TerminalPort {
 public:
  bool is_terminal() const override;
  Result<std::optional<std::string>> prompt(std::string_view question) const override;
};

/// What a command ends with when the input ends at a question: "no answer:
/// the input ended at {question}; nothing was changed".
Error no_answer(std::string_view question);

/// The one shared instance; it holds no state and lives as long as the process.
const OsTerminal& os_terminal();

/// Writes `question` to standard error (no line feed added), its controls
/// but line feeds and tabs shown as U+FFFD (see `printable_text`), and
/// reads one line of standard input (`read_answer_line`). The answer is
/// echoed as typed; at the end of input a line feed ends the question's line.
Result<std::optional<std::string>> terminal_prompt(std::string_view question);

/// The most bytes an answer to a question may hold, its line feed aside.
inline constexpr std::size_t kAnswerLineBytes = 65536;

/// One line of standard input through the process's one buffered reader,
/// without its line feed and the carriage returns before it; what follows
/// the line stays buffered for the next read. None when the input ended
/// before a byte of the line; a last line without a line feed is a line. A
/// line longer than `kAnswerLineBytes` fails with "input is longer than N
/// bytes" after reading no further than one byte past it, so a stream without
/// line feeds (`</dev/zero`) ends at once; a failed read or a line that is
/// not UTF-8 fails too. Every failure carries "read answer from" and what
/// standard input is: "the terminal", or "standard input" and whether it is
/// a file or a pipe.
Result<std::optional<std::string>> read_answer_line();

/// The most of one line a terminal keeps in canonical mode (Linux's line
/// buffer holds 4,096 bytes, the line feed included): what is typed or pasted
/// past it is dropped, so a line this long may have been cut.
inline constexpr std::size_t kTerminalLineBytes = 4095;

/// Reads one line (its line feed included, when one came) from the terminal
/// on standard input, for a secret, after the caller has written `prompt`.
/// While the program holds the foreground the terminal reads whole lines
/// with Backspace and Ctrl-U, Enter ends the line, and nothing is echoed,
/// whatever modes a shell's line editor left; started in the background, it
/// takes those modes once brought to the foreground, and asks again. The
/// terminal's modes are put back however the read ends: on return, and on
/// any signal whose default ends the process, which then still ends it as
/// that signal, with what was typed of the line discarded. A stop (Ctrl-Z, a
/// read from the background) puts them back too and discards the typing;
/// once continued in the foreground the modes are taken again, the typing
/// before dropped and `prompt` written again. A SIGCONT with no stop before
/// it changes nothing. A line longer than `max_bytes` fails with "input is
/// longer than N bytes"; otherwise fails with the operating-system error.
Result<std::string> read_hidden_line(std::string_view prompt, std::size_t max_bytes);

}  // namespace orvel

#pragma once

#include <cstddef>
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
  virtual Result<std::string> prompt(std::string_view question) const = 0;
};

/// The controlling terminal through standard input and standard error.
class OsTerminal final : public TerminalPort {
 public:
  bool is_terminal() const override;
  Result<std::string> prompt(std::string_view question) const override;
};

/// The one shared instance; it holds no state and lives as long as the process.
const OsTerminal& os_terminal();

/// Writes `question` to standard error (no line feed added), its controls
/// but line feeds and tabs shown as U+FFFD (see `printable_text`), and
/// reads one line of standard input, returned without its trailing carriage
/// returns and line feeds. The end of input gives the empty answer. The
/// answer is echoed as typed.
Result<std::string> terminal_prompt(std::string_view question);

/// Reads one line (its line feed included, when one came) from the terminal
/// on standard input with echo switched off, for a secret, after the caller
/// has written `prompt`. The terminal's modes are put back however the read
/// ends: on return, and on a signal that ends the process (Ctrl-C, SIGTERM,
/// SIGHUP, SIGQUIT), which then still ends it as that signal, with what was
/// typed of the line discarded. A stop (Ctrl-Z, a read from the background)
/// puts them back too and discards the typing; once continued in the
/// foreground the echo is off again and `prompt` is written again. A line
/// longer than `max_bytes` fails with "input is longer than N bytes";
/// otherwise fails with the operating-system error.
Result<std::string> read_hidden_line(std::string_view prompt, std::size_t max_bytes);

}  // namespace orvel

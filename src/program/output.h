#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/line_text.h"

namespace orvel {

/// Where a command writes its results and status lines. The driver lends one
/// to the handler for the whole command; tests pass a `StringOutput`.
class Output {
 public:
  virtual ~Output() = default;
  /// Writes text of the program's own in human form, its line breaks kept.
  /// Controls that could drive the terminal are shown as U+FFFD (see
  /// `printable_text`); a value from outside joined into it goes through
  /// `write_line`, or `append_block` for text multi-line by nature, instead.
  Status write(std::string_view text);
  /// Writes one line of the program's text, and a line feed: a row, a
  /// receipt, a hint, a progress line or a warning, with values from outside
  /// joined in. Whatever those values hold stays on this line (see
  /// `one_line`), so none of them can start a line that reads as the
  /// program's own.
  Status write_line(std::string_view line);
  /// Writes all of `bytes` as they are, or returns the operating-system
  /// error: JSON (its writer escapes controls), answers to another program's
  /// protocol, scripts.
  virtual Status write_raw(std::string_view bytes) = 0;
};

/// A file descriptor, written without a buffer of its own so that every
/// failure reaches the caller of the write that caused it.
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status write_raw(std::string_view bytes) override;
  /// A write found nobody reading any more (`orvel … | head`): the failure
  /// is the reader's choice, not news to report.
  bool reader_gone() const { return reader_gone_; }

 private:
  int fd_;
  bool reader_gone_ = false;
};

/// Writes `text` to standard error as it is (text from outside made
/// printable first by the caller). A failed write there cannot be reported
/// anywhere; the command's status says whether it failed all the same.
void write_stderr(std::string_view text);

/// How the program reports a failed command on standard error: the error
/// and its causes, each message on its own line (`Error::report`).
void write_failure(const Error& error);

/// A `--debug` line on standard error: "debug: ", `text` made printable,
/// and a newline.
void write_debug_line(std::string_view text);

/// Collects what is written.
class StringOutput final : public Output {
 public:
  Status write_raw(std::string_view bytes) override {
    text_.append(bytes);
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace orvel

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/expected.h"

namespace orvel {

/// A failure as the user will read it: the outermost message first, then the
/// chain of causes from the nearest to the root. Context is added where the
/// failure happens and the value then flows up unchanged.
///
/// Every message is one line of the report, whatever it holds: values from
/// outside end up in messages, and a line break among them must not start a
/// line that reads as the program's own. What spans lines is said in the
/// structure instead: a cause of its own, or a block of lines under the
/// message.
class Error {
 public:
  explicit Error(std::string message);
  /// An error whose message has lines of its own under it (an excerpt of a
  /// file with the place marked): the report writes each as one line,
  /// indented to where the message starts.
  Error(std::string message, std::vector<std::string> block);
  /// An error that quotes another program: `message`, and under it, as its
  /// block, what the program wrote to standard error (`quoted_lines` of
  /// lib/base/line_text); the message ends in ":" when there is any.
  static Error quoting(std::string message, std::string_view program_text);

  /// The error of a wait the user ended with Ctrl-C: a command it ends exits
  /// with status 130, as a shell reports one that SIGINT ended.
  static Error at_ctrl_c(std::string message);

  /// An operating-system error: the system's message and " (os error N)".
  static Error os(int errnum);
  /// `os(errno)` for the call that just failed.
  static Error last_os_error();

  /// This error becomes the first cause of a new error with `message`.
  [[nodiscard]] Error context(std::string message) &&;
  [[nodiscard]] Error context(std::string message) const&;

  const std::string& message() const { return chain_.front(); }
  /// Messages of the causes, nearest first; empty when there is none.
  std::vector<std::string> causes() const;
  /// The whole chain, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  /// The lines under the message `at` of `chain()`; empty for most messages.
  const std::vector<std::string>& block(std::size_t at) const { return blocks_.at(at); }

  /// The errno of the operating-system error at the root of the chain, if any,
  /// so that callers can tell "not found" from other failures.
  std::optional<int> os_code() const { return os_code_; }
  /// Made by `at_ctrl_c`, whatever context was added since.
  bool stopped_at_ctrl_c() const { return stopped_at_ctrl_c_; }

  /// The text a failed command prints on standard error: "Error: ", the
  /// message, and "Caused by:" with the causes laid out one per line, each
  /// message and line of a block shown by `one_line` (lib/base/line_text),
  /// so that nothing inside a message can start a line.
  std::string report() const;

 private:
  std::vector<std::string> chain_;
  std::vector<std::vector<std::string>> blocks_;  // one for each message of `chain_`
  std::optional<int> os_code_;
  bool stopped_at_ctrl_c_ = false;
};

/// Either a value or the `Error` that prevented it.
template <class T>
using Result = Expected<T, Error>;

/// Success or an `Error`; `return {};` is success.
using Status = Result<void>;

}  // namespace orvel

#define ORVEL_CONCAT_INNER(a, b) a##b
#define ORVEL_CONCAT(a, b) ORVEL_CONCAT_INNER(a, b)

/// Returns the error of a failed `Result` expression from the enclosing function.
#define ORVEL_TRY(expr)                                           \
  do {                                                            \
    auto ORVEL_CONCAT(orvel_try_, __LINE__) = (expr);             \
    if (!ORVEL_CONCAT(orvel_try_, __LINE__))                      \
      return std::move(ORVEL_CONCAT(orvel_try_, __LINE__)).error(); \
  } while (0)

/// Declares `lhs` from a successful `Result` expression, or returns its error.
#define ORVEL_ASSIGN_OR_RETURN(lhs, expr) \
  ORVEL_ASSIGN_OR_RETURN_IMPL(ORVEL_CONCAT(orvel_res_, __LINE__), lhs, expr, return)

/// The same two for coroutines.
#define ORVEL_CO_TRY(expr)                                           \
  do {                                                               \
    auto ORVEL_CONCAT(orvel_try_, __LINE__) = (expr);                \
    if (!ORVEL_CONCAT(orvel_try_, __LINE__))                         \
      co_return std::move(ORVEL_CONCAT(orvel_try_, __LINE__)).error(); \
  } while (0)
#define ORVEL_CO_ASSIGN_OR_RETURN(lhs, expr) \
  ORVEL_ASSIGN_OR_RETURN_IMPL(ORVEL_CONCAT(orvel_res_, __LINE__), lhs, expr, co_return)

#define ORVEL_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr, ret) \
  auto tmp = (expr);                                     \
  if (!tmp) ret std::move(tmp).error();                  \
  lhs = std::move(tmp).value()

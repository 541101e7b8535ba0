#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvel {

/// A failure as the user will read it: the outermost message first, then the
/// chain of causes from the nearest to the root. Context is added where the
/// failure happens and the value then flows up unchanged.
class Error {
 public:
  explicit Error(std::string message);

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

  /// The errno of the operating-system error at the root of the chain, if any,
  /// so that callers can tell "not found" from other failures.
  std::optional<int> os_code() const { return os_code_; }

  /// The text a failed command prints on standard error: "Error: ", the
  /// message, and "Caused by:" with the causes laid out one per line.
  std::string report() const;

 private:
  std::vector<std::string> chain_;
  std::optional<int> os_code_;
};

/// Either a value or the `Error` that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  /// Builds the value in place, for values that are costly or awkward to move.
  template <class... Args>
  explicit Result(std::in_place_t, Args&&... args)
      : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  /// Wraps a failure with `message`; a success passes through.
  Result context(std::string message) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(message));
  }

 private:
  std::variant<T, Error> v_;
};

/// Success or an `Error`; `return {};` is success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

  Result context(std::string message) && {
    if (ok()) return {};
    return std::move(*e_).context(std::move(message));
  }

 private:
  std::optional<Error> e_;
};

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

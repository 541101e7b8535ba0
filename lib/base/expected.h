#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvel {

/// A value or the failure that prevented it. `Result<T>` is the usual form,
/// with an `Error` chain to print; another `E` serves callers that branch on
/// what went wrong (a refusal record, an error variant).
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  /// Builds the value in place, for values that are costly or awkward to move.
  template <class... Args>
  explicit Expected(std::in_place_t, Args&&... args) : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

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

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  /// Wraps a failure with `message`; a success passes through.
  Expected context(std::string message) &&
    requires requires(E e, std::string m) { { std::move(e).context(std::move(m)) } -> std::convertible_to<E>; }
  {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(message));
  }

 private:
  std::variant<T, E> v_;
};

/// Success or an `E`; `return {};` is success.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

  Expected context(std::string message) &&
    requires requires(E e, std::string m) { { std::move(e).context(std::move(m)) } -> std::convertible_to<E>; }
  {
    if (ok()) return {};
    return std::move(*e_).context(std::move(message));
  }

 private:
  std::optional<E> e_;
};

}  // namespace orvel

#pragma once

#include <mutex>
#include <utility>

namespace orvel::source_client {

/// A value and the lock that guards it, for the parts of a run that many
/// threads touch; the lock is held only for the function handed to `with`,
/// so no caller can forget it or keep it across a tool.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  /// Only while the owner is being built, before any other thread sees it;
  /// the new lock starts free.
  Locked(Locked&& other) noexcept : value_(std::move(other.value_)) {}
  Locked& operator=(Locked&&) = delete;

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  T copy() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace orvel::source_client

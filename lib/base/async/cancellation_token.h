#pragma once

#include <list>
#include <memory>

#include "lib/base/async/wait_slot.h"

namespace orvel::async {

namespace detail {
struct TokenState;
}

/// A request to stop, shared by the code that asks and the code that obeys.
/// Copies share one state. Cancelling is safe from any thread, including a
/// blocking-pool thread, and cancels every child token with it.
class CancellationToken {
 public:
  /// While it lives, a cancel of its token wakes the waiter it was made
  /// for. It belongs to one wait and ends with it: nothing of the wait stays
  /// with the token, however long the token lives.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class CancellationToken;
    void release();
    std::shared_ptr<detail::TokenState> state_;
    std::list<detail::WaiterRef>::iterator position_;
  };

  CancellationToken();

  /// A token that is cancelled with this one (and may be cancelled alone).
  CancellationToken child_token() const;

  void cancel() const;
  bool is_cancelled() const;

  /// Wakes `waiter` once the token is cancelled (at once if it already is),
  /// for as long as the watch returned lives.
  [[nodiscard]] Watch watch(detail::WaiterRef waiter) const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::TokenState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace orvel::async

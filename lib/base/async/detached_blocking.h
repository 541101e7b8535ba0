#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "lib/base/async/cancellation_token.h"
#include "lib/base/async/runtime.h"
#include "lib/base/async/wait_slot.h"
#include "lib/base/error.h"

namespace orvel::async {

namespace detail {

template <class R>
struct DetachedCall {
  std::mutex mutex;
  bool finished = false;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr exception;
  WaiterRef waiter;  // set while a task waits for the work
};

/// A fair coin, drawn anew for every race wake-up.
bool coin_flip();

}  // namespace detail

/// Blocking work that the task which started it may stop waiting for. The
/// work owns everything it uses, so it can outlive the wait; what it
/// returns after nobody waits any more is dropped with the last handle.
template <class R>
class DetachedWork {
 public:
  /// True once the work has ended, with a value or an exception.
  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  /// Completes once the work has ended. Cancelling the awaiting operation
  /// throws `operation_aborted` at once and leaves the work running.
  boost::asio::awaitable<void> wait() const { return wait_on(state_, nullptr); }

  /// Completes once the work has ended or `token` is cancelled, whichever
  /// comes first; the work runs on either way. `token` must outlive the
  /// wait.
  boost::asio::awaitable<void> wait_unless(const CancellationToken& token) const { return wait_on(state_, &token); }

  /// The work's value, its exception rethrown; once, after `finished`.
  R take() {
    std::lock_guard lock(state_->mutex);
    if (state_->exception) std::rethrow_exception(state_->exception);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

  /// Made by `spawn_blocking_detached` only.
  explicit DetachedWork(std::shared_ptr<detail::DetachedCall<R>> state) : state_(std::move(state)) {}

 private:

  static boost::asio::awaitable<void> wait_on(std::shared_ptr<detail::DetachedCall<R>> state,
                                              const CancellationToken* token) {
    auto slot = co_await detail::WaitSlot::create();
    {
      std::lock_guard lock(state->mutex);
      if (state->finished) co_return;
      state->waiter = slot->ref();
    }
    CancellationToken::Watch watch;
    if (token != nullptr) watch = token->watch(slot->ref());
    const bool woken = co_await slot->wait();
    // Woken by the token, or not at all: the work no longer wakes this wait.
    {
      std::lock_guard lock(state->mutex);
      if (!state->finished) state->waiter = detail::WaiterRef();
    }
    if (!woken) detail::throw_operation_aborted();
  }

  std::shared_ptr<detail::DetachedCall<R>> state_;
};

/// Starts `fn` on the blocking pool. Unlike `spawn_blocking`, the starter
/// may abandon the work: `fn` is moved into the pool's job and must own all
/// it touches (shared handles, copies), never borrow from the starter's
/// frame. Dropping the runtime still waits for work already running. Fails
/// when no thread can be started for it.
/// g++ 12: see lib/base/async/COROUTINES.md, rule 5.
template <class F>
boost::asio::awaitable<Result<DetachedWork<std::invoke_result_t<F&>>>> spawn_blocking_detached(F fn) {
  using R = std::invoke_result_t<F&>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto call = std::make_shared<detail::DetachedCall<R>>();
  Status submitted =
      detail::submit_blocking(executor, BlockingPool::Job([call, fn = std::move(fn)]() mutable {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr exception;
        try {
          if constexpr (std::is_void_v<R>) {
            fn();
            value.emplace(true);
          } else {
            value.emplace(fn());
          }
        } catch (...) {
          exception = std::current_exception();
        }
        detail::WaiterRef waiter;
        {
          std::lock_guard lock(call->mutex);
          call->value = std::move(value);
          call->exception = exception;
          call->finished = true;
          waiter = std::exchange(call->waiter, detail::WaiterRef());
        }
        waiter.wake();
      }));
  if (!submitted) co_return std::move(submitted).error();
  co_return DetachedWork<R>(std::move(call));
}

/// Waits until `ready()` holds or `token` is cancelled: true for the first,
/// false for the second. `wait()` is an awaitable that completes when
/// `ready()` may have come to hold or the token is cancelled, and leaves
/// nothing behind either way: one wait of one task, with no race of tasks
/// and no exception for the side that did not come first. Each time it
/// wakes it looks at the two sides in an order drawn at random, so that
/// neither is favoured when both are ready together.
template <class Ready, class Wait>
boost::asio::awaitable<bool> ready_unless_cancelled(const CancellationToken& token, Ready ready, Wait wait) {
  for (;;) {
    if (detail::coin_flip()) {
      if (token.is_cancelled()) co_return false;
      if (ready()) co_return true;
    } else {
      if (ready()) co_return true;
      if (token.is_cancelled()) co_return false;
    }
    co_await wait();
  }
}

}  // namespace orvel::async

#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/base/async/wait_slot.h"

namespace orvel::async {

template <class T>
class WatchReceiver;

namespace detail {

struct WatchWaiter {
  WaiterRef ref;
  bool listed = true;  // under the state's lock
};

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  /// Raised by every send; a receiver has seen a version or not.
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  std::list<std::shared_ptr<WatchWaiter>> waiters;  // receivers suspended in `changed`
};

template <class T>
void wake_watchers(WatchState<T>& state, std::unique_lock<std::mutex>& lock) {
  std::list<std::shared_ptr<WatchWaiter>> waiters;
  waiters.swap(state.waiters);
  for (auto& waiter : waiters) waiter->listed = false;
  lock.unlock();
  for (auto& waiter : waiters) waiter->ref.wake();
}

}  // namespace detail

/// The one publishing side of a watch cell: one value that many receivers
/// read and wait on. Dropping it closes the cell, which wakes every waiting
/// receiver. Usable from any thread.
template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&& other) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  /// Replaces the value, raises the version and wakes every waiting receiver.
  void send(T value) const {
    std::unique_lock lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    detail::wake_watchers(*state_, lock);
  }

  /// A further receiver that has seen the current version.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_cell(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->sender_alive = false;
    detail::wake_watchers(*state_, lock);
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

/// A reading side of a watch cell. Each receiver remembers the last version
/// it has seen; a copy is a further receiver that has seen the same.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.cursor_->state) {
    cursor_->seen = other.cursor_->seen;
  }
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(cursor_, other.cursor_);
    return *this;
  }
  ~WatchReceiver() {
    if (!cursor_) return;
    std::lock_guard lock(cursor_->state->mutex);
    --cursor_->state->receivers;
  }

  /// A copy of the current value; marks nothing as seen.
  T current() const {
    std::lock_guard lock(cursor_->state->mutex);
    return cursor_->state->value;
  }

  /// Completes with true once a version this receiver has not seen is there
  /// (marking it seen), or with false once the sender is gone without one.
  /// Cancelling the awaiting operation throws `operation_aborted`.
  boost::asio::awaitable<bool> changed() const { return changed_from(cursor_); }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_cell(U initial);

  struct Cursor {
    std::shared_ptr<detail::WatchState<T>> state;
    std::uint64_t seen = 0;
  };

  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : cursor_(std::make_shared<Cursor>()) {
    std::lock_guard lock(state->mutex);
    ++state->receivers;
    cursor_->seen = state->version;
    cursor_->state = std::move(state);
  }

  // Over a shared cursor, not over `this`, so that moving the receiver while
  // it waits is harmless.
  static boost::asio::awaitable<bool> changed_from(std::shared_ptr<Cursor> cursor) {
    detail::WatchState<T>& state = *cursor->state;
    for (;;) {
      auto slot = co_await detail::WaitSlot::create();
      auto waiter = std::make_shared<detail::WatchWaiter>();
      waiter->ref = slot->ref();
      std::list<std::shared_ptr<detail::WatchWaiter>>::iterator position;
      {
        std::lock_guard lock(state.mutex);
        if (state.version != cursor->seen) {
          cursor->seen = state.version;
          co_return true;
        }
        if (!state.sender_alive) co_return false;
        position = state.waiters.insert(state.waiters.end(), waiter);
      }
      if (!co_await slot->wait()) {
        std::lock_guard lock(state.mutex);
        // A wake-up takes the whole list; a waiter it took is no longer
        // listed and nothing of it is lost.
        if (waiter->listed) state.waiters.erase(position);
        detail::throw_operation_aborted();
      }
    }
  }

  std::shared_ptr<Cursor> cursor_;
};

/// A watch cell holding `initial` at version 0, its sender and a first
/// receiver.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_cell(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> receiver(state);
  return {WatchSender<T>(std::move(state)), std::move(receiver)};
}

}  // namespace orvel::async

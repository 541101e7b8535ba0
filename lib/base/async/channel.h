#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/base/async/wait_slot.h"

namespace orvel::async {

template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaiterRef receiver;  // set while the receiver is suspended in `recv`
  std::size_t capacity = 0;  // 0: unbounded
  // Tells a sender waiting in `send_waiting` of room, or of the receiver's end.
  std::condition_variable space;
};

}  // namespace detail

/// What one `recv` brought: the next item, or none once the channel has
/// ended. The item is the caller's once converted to `std::optional<T>`.
/// One dropped unconverted goes back to the front of its channel, for the
/// next receive: that is what becomes of the result of a receive that lost
/// a race under `||`, which may have taken its item before the race was
/// decided.
template <class T>
class [[nodiscard]] Received {
 public:
  Received(Received&& other) noexcept : state_(std::move(other.state_)), item_(std::move(other.item_)) {
    other.item_.reset();
  }
  Received& operator=(Received&& other) noexcept {
    if (this != &other) {
      give_back();
      state_ = std::move(other.state_);
      item_ = std::move(other.item_);
      other.item_.reset();
    }
    return *this;
  }
  Received(const Received&) = delete;
  Received& operator=(const Received&) = delete;
  ~Received() { give_back(); }

  operator std::optional<T>() && { return std::move(*this).take(); }
  std::optional<T> take() && {
    state_.reset();
    return std::exchange(item_, std::nullopt);
  }

 private:
  friend class Receiver<T>;
  Received(std::shared_ptr<detail::ChannelState<T>> state, std::optional<T> item)
      : state_(std::move(state)), item_(std::move(item)) {}

  // g++ 12: see lib/base/async/COROUTINES.md, rule 3.
  [[gnu::noinline]] void give_back() {
    if (!state_ || !item_) return;
    detail::WaiterRef receiver;
    {
      std::lock_guard lock(state_->mutex);
      // A receiver that is gone has dropped the rest of the queue as well.
      if (state_->receiver_alive) state_->items.push_front(std::move(*item_));
      receiver = std::exchange(state_->receiver, detail::WaiterRef());
    }
    receiver.wake();
    item_.reset();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
  std::optional<T> item_;
};

/// The sending side of a channel. Copies are further senders; the
/// channel closes for the receiver when the last one is gone. Usable from any
/// thread.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  /// Queues `value` without waiting. False, with `value` dropped, once the
  /// receiver is gone.
  bool send(T value) const {
    detail::WaiterRef receiver;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
      receiver = std::exchange(state_->receiver, detail::WaiterRef());
    }
    receiver.wake();
    return true;
  }

  /// Queues `value` once a bounded channel has room for it, blocking the
  /// calling thread until then, so only a thread that may block (the
  /// blocking pool) calls it. False, with `value` dropped, once the receiver
  /// is gone, which also ends the wait.
  bool send_waiting(T value) const {
    detail::WaiterRef receiver;
    {
      std::unique_lock lock(state_->mutex);
      state_->space.wait(lock, [this] {
        return !state_->receiver_alive || state_->capacity == 0 || state_->items.size() < state_->capacity;
      });
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
      receiver = std::exchange(state_->receiver, detail::WaiterRef());
    }
    receiver.wake();
    return true;
  }

  /// True once the receiver is gone, so that a producer can stop early.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    detail::WaiterRef receiver;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) receiver = std::exchange(state_->receiver, detail::WaiterRef());
    }
    receiver.wake();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The one receiving side of a channel. Dropping it closes the
/// channel for the senders and drops what is still queued.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  /// The next item in sending order, or none once the channel is empty and
  /// every sender is gone. Items sent before the last sender went are all
  /// delivered first. Cancelling the awaiting operation throws
  /// `operation_aborted` and loses no item, and so does losing a race under
  /// `||` (see `Received`).
  boost::asio::awaitable<Received<T>> recv() { return recv_from(state_); }

  /// The next item if one is queued now.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return take_locked(*state_);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // A coroutine over a shared handle of the state, not over `this`, so that
  // moving the receiver while it waits is harmless.
  static boost::asio::awaitable<Received<T>> recv_from(std::shared_ptr<detail::ChannelState<T>> state) {
    for (;;) {
      auto slot = co_await detail::WaitSlot::create();
      {
        std::lock_guard lock(state->mutex);
        if (auto item = take_locked(*state)) co_return Received<T>(state, std::move(item));
        if (state->senders == 0) co_return Received<T>(state, std::nullopt);
        state->receiver = slot->ref();
      }
      bool woken = co_await slot->wait();
      if (!woken) {
        std::lock_guard lock(state->mutex);
        state->receiver = detail::WaiterRef();
        detail::throw_operation_aborted();
      }
    }
  }

  static std::optional<T> take_locked(detail::ChannelState<T>& state) {
    if (state.items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state.items.front()));
    state.items.pop_front();
    if (state.capacity != 0) state.space.notify_one();
    return item;
  }

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->space.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// A channel that never makes a sender wait: many senders, one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

/// A channel whose `send_waiting` holds a sender back while `capacity` items
/// lie unread, so that a fast producer cannot outgrow a slow consumer.
/// `send` still never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvel::async

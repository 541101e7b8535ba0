#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace orvel::async {

namespace detail {
struct NotifyState;
}

/// Wakes waiting tasks without passing a value. Copies share one state; usable
/// from any thread.
class Notify {
 public:
  Notify();

  /// Wakes the longest-waiting task; with none waiting, the next `notified`
  /// completes at once. Several calls with nobody waiting store one wake-up.
  void notify_one() const;
  /// Wakes every task waiting now and stores nothing for later ones.
  void notify_waiters() const;

  /// Completes at the next notification meant for this task. Cancelling the
  /// awaiting operation throws `operation_aborted` and loses no notification.
  boost::asio::awaitable<void> notified() const;

 private:
  explicit Notify(std::shared_ptr<detail::NotifyState> state) : state_(std::move(state)) {}
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<detail::NotifyState> state);
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace orvel::async

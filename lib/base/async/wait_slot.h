#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

// The one way the primitives of this folder suspend a task and wake it, from
// the runtime thread or from a blocking-pool thread.
//
// A suspended task waits on a timer that never expires; waking it cancels the
// timer on the runtime thread. The pending wait is thus owned by the
// io_context like any other I/O, so dropping the runtime destroys the task
// with everything else, and per-operation cancellation (`||` of the awaitable
// operators) works for free.
namespace orvel::async::detail {

class WaitSlot;

/// The runtime's entry for wake-ups. The runtime closes it before it destroys
/// its tasks, so a late wake-up from another thread finds it shut instead of
/// posting into a dead io_context.
class WakeLink {
 public:
  void wake(const std::weak_ptr<WaitSlot>& slot);
  void close();

 private:
  std::mutex mutex_;
  bool open_ = true;
};

/// The link of the runtime behind `executor`.
std::shared_ptr<WakeLink> wake_link_for(const boost::asio::any_io_executor& executor);

/// What a primitive keeps of a suspended task: enough to wake it from any
/// thread, never enough to keep it alive.
class WaiterRef {
 public:
  WaiterRef() = default;
  /// Safe from any thread, any number of times; does nothing once the task or
  /// the runtime is gone.
  void wake() const {
    if (link_) link_->wake(slot_);
  }

 private:
  friend class WaitSlot;
  std::shared_ptr<WakeLink> link_;
  std::weak_ptr<WaitSlot> slot_;
};

/// One suspension of one task; lives in the task's frame.
class WaitSlot : public std::enable_shared_from_this<WaitSlot> {
 public:
  WaitSlot(boost::asio::any_io_executor executor, std::shared_ptr<WakeLink> link)
      : timer_(executor, boost::asio::steady_timer::time_point::max()), link_(std::move(link)) {}

  /// A slot on the calling task's executor.
  static boost::asio::awaitable<std::shared_ptr<WaitSlot>> create();

  WaiterRef ref() {
    WaiterRef r;
    r.link_ = link_;
    r.slot_ = weak_from_this();
    return r;
  }

  /// Suspends until woken; true when woken. With `cancellable`, a
  /// cancellation of the awaiting operation ends the wait early with false.
  boost::asio::awaitable<bool> wait(bool cancellable = true);

  bool woken() const { return woken_; }

 private:
  friend class WakeLink;
  boost::asio::steady_timer timer_;
  std::shared_ptr<WakeLink> link_;
  bool woken_ = false;  // touched on the runtime thread only
};

/// The error that asio operations raise in a cancelled coroutine; the
/// primitives raise the same so that cancellation looks alike everywhere.
[[noreturn]] void throw_operation_aborted();

}  // namespace orvel::async::detail

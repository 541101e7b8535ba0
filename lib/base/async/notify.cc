/*
 * Implements `Notify` over one shared state: a first-in, first-out list of waiters and a single
 * stored wake-up flag, both guarded by one mutex. `notify_one` pops the oldest waiter or, with
 * none queued, sets the flag; `notify_waiters` swaps out the whole list. Both mark waiters under
 * the lock and wake them only after releasing it. `wait_on` either consumes a stored wake-up or
 * queues itself. After its slot wakes, it checks under the lock whether a notification chose it.
 */
#include "lib/base/async/notify.h"

#include <list>
#include <mutex>
#include <utility>

#include "lib/base/async/wait_slot.h"

namespace asio = boost::asio;

namespace orvel::async {
namespace detail {

struct NotifyWaiter {
  WaiterRef ref;
  bool notified = false;
  bool by_notify_one = false;
};

struct NotifyState {
  std::mutex mutex;
  bool stored = false;  // a notify_one that found nobody waiting
  std::list<std::shared_ptr<NotifyWaiter>> waiters;
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() const {
  detail::WaiterRef wake;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiters.empty()) {
      state_->stored = true;
      return;
    }
    auto first = std::move(state_->waiters.front());
    state_->waiters.pop_front();
    first->notified = true;
    first->by_notify_one = true;
    wake = first->ref;
  }
  wake.wake();
}

void Notify::notify_waiters() const {
  std::list<std::shared_ptr<detail::NotifyWaiter>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    waiters.swap(state_->waiters);
    for (auto& waiter : waiters) waiter->notified = true;
  }
  for (auto& waiter : waiters) waiter->ref.wake();
}

asio::awaitable<void> Notify::notified() const { return wait_on(state_); }

asio::awaitable<void> Notify::wait_on(std::shared_ptr<detail::NotifyState> state) {
  auto slot = co_await detail::WaitSlot::create();
  auto waiter = std::make_shared<detail::NotifyWaiter>();
  waiter->ref = slot->ref();
  std::list<std::shared_ptr<detail::NotifyWaiter>>::iterator position;
  {
    std::lock_guard lock(state->mutex);
    // `exchange` clears the flag as it reads it, so one stored wake-up completes exactly one later
    // wait.
    if (std::exchange(state->stored, false)) co_return;
    position = state->waiters.insert(state->waiters.end(), waiter);
  }
  bool woken = co_await slot->wait();
  bool pass_on = false;
  {
    std::lock_guard lock(state->mutex);
    if (woken && waiter->notified) co_return;
    if (waiter->notified) {
      // Cancelled after a notify_one chose this task: the caller will never see
      // the result, so the wake-up goes to the next waiter instead.
      pass_on = waiter->by_notify_one;
    } else {
      // Erase only when no notify chose this waiter, since `notify_one` and `notify_waiters`
      // already took it off the list; `position` stays valid because list iterators survive other
      // inserts and erasures.
      state->waiters.erase(position);
    }
  }
  // Called after the lock is released, because `notify_one` locks the same non-recursive mutex.
  if (pass_on) Notify(state).notify_one();
  detail::throw_operation_aborted();
}

}  // namespace orvel::async

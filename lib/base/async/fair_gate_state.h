#pragma once

// What a `FairGate`'s handles share, for the gate's own files only.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace orvel::async::detail {

/// A task or a thread waiting for a permit.
struct FairWaiter {
  /// Wakes a waiting task; empty for a thread standing aside, which waits
  /// on the gate's `parked_cv`.
  std::function<void()> wake;
  /// A permit was handed straight to this waiter.
  bool granted = false;
};

struct FairQueueState {
  std::deque<std::shared_ptr<FairWaiter>> waiters;
  /// Whether the queue is in the gate's rotation (it has waiters).
  bool in_rotation = false;
};

enum class TurnPhase {
  /// The work holds its permit.
  Held,
  /// The work stands aside, queued for its next permit.
  Parked,
  /// The work gave its permit back before a wait of its own.
  Aside,
  /// The task let the turn go; the work goes on without a permit.
  Ended,
};

struct FairGateState {
  std::mutex mutex;
  std::condition_variable parked_cv;
  std::size_t available = 0;
  std::size_t parked = 0;
  std::size_t max_parked = 0;
  bool closed = false;
  /// The queues with waiters, the next to be served first.
  std::list<std::shared_ptr<FairQueueState>> rotation;

  // Under `mutex`:
  void enqueue(const std::shared_ptr<FairQueueState>& queue, std::shared_ptr<FairWaiter> waiter, bool front);
  /// Takes `waiter` out of `queue`, if it is still there.
  void dequeue(const std::shared_ptr<FairQueueState>& queue, const std::shared_ptr<FairWaiter>& waiter);
  /// Gives a freed permit to the first waiter of the queue next in turn, or
  /// keeps it; the waiter to wake once the lock is let go.
  std::shared_ptr<FairWaiter> hand_over();

  /// Outside `mutex`.
  void wake(const std::shared_ptr<FairWaiter>& waiter);
};

/// One turn: the permit a task holds, shared with the work it admitted.
struct TurnState {
  TurnState(std::shared_ptr<FairGateState> gate, std::shared_ptr<FairQueueState> queue)
      : gate(std::move(gate)), queue(std::move(queue)) {}
  std::shared_ptr<FairGateState> gate;
  std::shared_ptr<FairQueueState> queue;
  /// Under the gate's mutex.
  TurnPhase phase = TurnPhase::Held;
  /// While parked: the work's place in its queue.
  std::shared_ptr<FairWaiter> waiter;
};

}  // namespace orvel::async::detail

#include "lib/base/async/fair_gate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/base/async/fair_gate_state.h"

namespace orvel::async {
namespace detail {

void FairGateState::enqueue(const std::shared_ptr<FairQueueState>& queue, std::shared_ptr<FairWaiter> waiter,
                            bool front) {
  if (front) {
    queue->waiters.push_front(std::move(waiter));
  } else {
    queue->waiters.push_back(std::move(waiter));
  }
  if (!queue->in_rotation) {
    queue->in_rotation = true;
    rotation.push_back(queue);
  }
}

void FairGateState::dequeue(const std::shared_ptr<FairQueueState>& queue, const std::shared_ptr<FairWaiter>& waiter) {
  if (std::erase(queue->waiters, waiter) == 0 || !queue->waiters.empty()) return;
  queue->in_rotation = false;
  rotation.remove(queue);
}

std::shared_ptr<FairWaiter> FairGateState::hand_over() {
  if (closed || rotation.empty()) {
    ++available;
    return nullptr;
  }
  std::shared_ptr<FairQueueState> next = std::move(rotation.front());
  rotation.pop_front();
  std::shared_ptr<FairWaiter> waiter = std::move(next->waiters.front());
  next->waiters.pop_front();
  // Served: the queue waits behind every other one for its next permit.
  if (next->waiters.empty()) {
    next->in_rotation = false;
  } else {
    rotation.push_back(std::move(next));
  }
  waiter->granted = true;
  return waiter;
}

void FairGateState::wake(const std::shared_ptr<FairWaiter>& waiter) {
  if (!waiter) return;
  if (waiter->wake) {
    waiter->wake();
  } else {
    parked_cv.notify_all();
  }
}

}  // namespace detail

namespace {

using detail::TurnPhase;

// The turn of the work the calling thread does, if any.
thread_local std::shared_ptr<detail::TurnState> current_turn;

// Queues the parked work of `turn` at the head of its queue and waits until
// a permit comes to it, the task lets the turn go or the gate closes. Hands
// over the permit it holds first, unless it was set aside.
void wait_for_turn(detail::TurnState& turn, std::unique_lock<std::mutex>& lock) {
  detail::FairGateState& gate = *turn.gate;
  auto me = std::make_shared<detail::FairWaiter>();
  // Ahead of its owner's later work, which came after it.
  gate.enqueue(turn.queue, me, true);
  std::shared_ptr<detail::FairWaiter> next;
  if (turn.phase == TurnPhase::Held) next = gate.hand_over();
  if (me->granted) return;  // its own queue was next in turn
  turn.phase = TurnPhase::Parked;
  turn.waiter = me;
  ++gate.parked;
  lock.unlock();
  gate.wake(next);
  lock.lock();
  gate.parked_cv.wait(lock, [&] { return me->granted || turn.phase == TurnPhase::Ended || gate.closed; });
  --gate.parked;
  turn.waiter.reset();
  if (turn.phase == TurnPhase::Ended) return;  // dequeued by the task, or its permit passed on
  if (me->granted) {
    turn.phase = TurnPhase::Held;
    return;
  }
  gate.dequeue(turn.queue, me);
  turn.phase = TurnPhase::Ended;
}

}  // namespace

Turn& Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    end();
    state_ = std::move(other.state_);
  }
  return *this;
}

Turn::~Turn() { end(); }

void Turn::end() {
  if (!state_) return;
  detail::TurnState& turn = *state_;
  detail::FairGateState& gate = *turn.gate;
  std::shared_ptr<detail::FairWaiter> next;
  {
    std::lock_guard lock(gate.mutex);
    switch (turn.phase) {
      case TurnPhase::Held:
        next = gate.hand_over();
        break;
      case TurnPhase::Parked:
        // A permit already granted to the parked work is passed on; the
        // work goes on without one either way.
        if (turn.waiter->granted) {
          next = gate.hand_over();
        } else {
          gate.dequeue(turn.queue, turn.waiter);
        }
        gate.parked_cv.notify_all();
        break;
      case TurnPhase::Aside:
      case TurnPhase::Ended:
        break;
    }
    turn.phase = TurnPhase::Ended;
  }
  gate.wake(next);
  state_.reset();
}

std::optional<Turn> FairGate::Queue::try_acquire() const {
  std::lock_guard lock(gate_->mutex);
  if (gate_->closed || gate_->available == 0 || !gate_->rotation.empty()) return std::nullopt;
  --gate_->available;
  return Turn(std::make_shared<detail::TurnState>(gate_, queue_));
}

bool FairGate::Queue::is_closed() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->closed;
}

FairGate::FairGate(std::size_t permits, std::size_t max_parked) : state_(std::make_shared<detail::FairGateState>()) {
  state_->available = permits;
  state_->max_parked = max_parked;
}

FairGate::Queue FairGate::queue() const { return Queue(state_, std::make_shared<detail::FairQueueState>()); }

void FairGate::close() const {
  std::vector<std::shared_ptr<detail::FairWaiter>> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (const auto& queue : state_->rotation)
      for (const auto& waiter : queue->waiters)
        if (waiter->wake) waiting.push_back(waiter);
  }
  state_->parked_cv.notify_all();
  for (const auto& waiter : waiting) waiter->wake();
}

bool FairGate::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t FairGate::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

TurnOnThread::TurnOnThread(std::shared_ptr<detail::TurnState> turn) : outer_(std::exchange(current_turn, std::move(turn))) {}

TurnOnThread::~TurnOnThread() { current_turn = std::move(outer_); }

void yield_turn() {
  detail::TurnState* turn = current_turn.get();
  if (turn == nullptr) return;
  detail::FairGateState& gate = *turn->gate;
  std::unique_lock lock(gate.mutex);
  if (gate.closed) return;
  switch (turn->phase) {
    case TurnPhase::Held:
      if (gate.rotation.empty() || gate.parked >= gate.max_parked) return;
      wait_for_turn(*turn, lock);
      return;
    case TurnPhase::Aside:
      // A free permit means nobody waits.
      if (gate.available > 0) {
        --gate.available;
        turn->phase = TurnPhase::Held;
        return;
      }
      wait_for_turn(*turn, lock);
      return;
    case TurnPhase::Parked:
    case TurnPhase::Ended:
      return;
  }
}

void set_turn_aside() {
  detail::TurnState* turn = current_turn.get();
  if (turn == nullptr) return;
  detail::FairGateState& gate = *turn->gate;
  std::shared_ptr<detail::FairWaiter> next;
  {
    std::lock_guard lock(gate.mutex);
    if (turn->phase != TurnPhase::Held) return;
    next = gate.hand_over();
    turn->phase = TurnPhase::Aside;
  }
  gate.wake(next);
}

}  // namespace orvel::async

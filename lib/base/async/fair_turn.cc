#include "lib/base/async/fair_turn.h"

#include <utility>

#include "lib/base/async/fair_gate_state.h"
#include "lib/base/async/wait_slot.h"

namespace asio = boost::asio;

namespace orvel::async {
namespace detail {

struct FairGateAccess {
  // Leaves the queue however the waiting task ends (woken, cancelled, or
  // destroyed with its runtime), and passes on a permit granted too late.
  class Queued {
   public:
    Queued(std::shared_ptr<FairGateState> gate, std::shared_ptr<FairQueueState> queue,
           std::shared_ptr<FairWaiter> waiter)
        : gate_(std::move(gate)), queue_(std::move(queue)), waiter_(std::move(waiter)) {}
    Queued(const Queued&) = delete;
    Queued& operator=(const Queued&) = delete;
    ~Queued() {
      std::shared_ptr<FairWaiter> next;
      {
        std::lock_guard lock(gate_->mutex);
        if (!waiter_->granted) {
          gate_->dequeue(queue_, waiter_);
        } else if (!taken_) {
          next = gate_->hand_over();
        }
      }
      gate_->wake(next);
    }
    /// Under the lock: whether the permit is ours, and if so it is taken.
    bool take_grant() {
      if (waiter_->granted) taken_ = true;
      return taken_;
    }

   private:
    std::shared_ptr<FairGateState> gate_;
    std::shared_ptr<FairQueueState> queue_;
    std::shared_ptr<FairWaiter> waiter_;
    bool taken_ = false;
  };

  static asio::awaitable<std::optional<Result<Turn>>> acquire(FairGate::Queue queue, const CancellationToken* token) {
    return acquire(std::move(queue.gate_), std::move(queue.queue_), token);
  }

  static Turn turn(const std::shared_ptr<FairGateState>& gate, const std::shared_ptr<FairQueueState>& queue) {
    return Turn(std::make_shared<TurnState>(gate, queue));
  }

  static asio::awaitable<std::optional<Result<Turn>>> acquire(std::shared_ptr<FairGateState> gate,
                                                              std::shared_ptr<FairQueueState> queue,
                                                              const CancellationToken* token) {
    auto slot = co_await WaitSlot::create();
    std::optional<Queued> queued;
    {
      std::lock_guard lock(gate->mutex);
      if (gate->closed) co_return Error("gate closed");
      if (gate->available > 0 && gate->rotation.empty()) {
        --gate->available;
        co_return turn(gate, queue);
      }
      auto waiter = std::make_shared<FairWaiter>();
      waiter->wake = [ref = slot->ref()] { ref.wake(); };
      gate->enqueue(queue, waiter, false);
      queued.emplace(gate, queue, std::move(waiter));
    }
    CancellationToken::Watch watch;
    if (token != nullptr) watch = token->watch(slot->ref());
    bool woken = co_await slot->wait();
    {
      std::lock_guard lock(gate->mutex);
      if (queued->take_grant()) co_return turn(gate, queue);
      if (gate->closed) co_return Error("gate closed");
    }
    // The token's cancel; leaving the queue is `queued`'s.
    if (woken) co_return std::nullopt;
    // Woken neither by a grant nor by close nor by the token: the operation
    // was cancelled.
    throw_operation_aborted();
  }
};

}  // namespace detail

asio::awaitable<Result<Turn>> acquire_turn(FairGate::Queue queue) {
  // Without a token the wait ends only with a turn or the close.
  co_return *co_await detail::FairGateAccess::acquire(std::move(queue), nullptr);
}

asio::awaitable<std::optional<Result<Turn>>> acquire_turn_unless(FairGate::Queue queue,
                                                                 const CancellationToken& token) {
  return detail::FairGateAccess::acquire(std::move(queue), &token);
}

}  // namespace orvel::async

#include "lib/base/async/semaphore.h"

#include <utility>
#include <vector>

namespace asio = boost::asio;

namespace orvel::async {
namespace detail {

struct SemaphoreWaiter {
  WaiterRef ref;
  bool granted = false;  // a released permit was handed straight to this waiter
};

struct SemaphoreState {
  std::mutex mutex;
  std::size_t available = 0;
  bool closed = false;
  std::list<std::shared_ptr<SemaphoreWaiter>> waiters;

  // Hands the permit to the first waiter, or keeps it.
  void release() {
    WaiterRef wake;
    {
      std::lock_guard lock(mutex);
      if (!closed && !waiters.empty()) {
        auto next = waiters.front();
        waiters.pop_front();
        next->granted = true;
        wake = next->ref;
      } else {
        ++available;
      }
    }
    wake.wake();
  }
};

}  // namespace detail

namespace {

// Leaves the queue however the waiting task ends (woken, cancelled, or
// destroyed with its runtime), and gives back a permit granted too late.
class QueuedWaiter {
 public:
  QueuedWaiter(std::shared_ptr<detail::SemaphoreState> state,
               std::list<std::shared_ptr<detail::SemaphoreWaiter>>::iterator position)
      : state_(std::move(state)), waiter_(*position), position_(position) {}
  QueuedWaiter(const QueuedWaiter&) = delete;
  QueuedWaiter& operator=(const QueuedWaiter&) = delete;
  ~QueuedWaiter() {
    bool return_permit;
    {
      std::lock_guard lock(state_->mutex);
      return_permit = waiter_->granted && !taken_;
      if (!waiter_->granted) state_->waiters.erase(position_);
    }
    if (return_permit) state_->release();
  }

  /// Under the lock: whether the permit is ours, and if so it is taken.
  bool take_grant() {
    if (waiter_->granted) taken_ = true;
    return taken_;
  }

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
  std::shared_ptr<detail::SemaphoreWaiter> waiter_;
  std::list<std::shared_ptr<detail::SemaphoreWaiter>>::iterator position_;
  bool taken_ = false;
};

}  // namespace

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (state_) state_->release();
    state_ = std::move(other.state_);
  }
  return *this;
}

Permit::~Permit() {
  if (state_) state_->release();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
  state_->available = permits;
}

asio::awaitable<Result<Permit>> Semaphore::acquire() const {
  // Without a token the wait ends only with a permit or the close.
  co_return *co_await acquire_from(state_, nullptr);
}

asio::awaitable<std::optional<Result<Permit>>> Semaphore::acquire_unless(const CancellationToken& token) const {
  return acquire_from(state_, &token);
}

// A coroutine of its own over a shared handle of the state, so that the
// `Semaphore` it was called on may go away while the caller waits.
asio::awaitable<std::optional<Result<Permit>>> Semaphore::acquire_from(std::shared_ptr<detail::SemaphoreState> state,
                                                                      const CancellationToken* token) {
  auto slot = co_await detail::WaitSlot::create();
  std::optional<QueuedWaiter> queued;
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) co_return Error("semaphore closed");
    if (state->available > 0 && state->waiters.empty()) {
      --state->available;
      co_return Permit(state);
    }
    auto waiter = std::make_shared<detail::SemaphoreWaiter>();
    waiter->ref = slot->ref();
    queued.emplace(state, state->waiters.insert(state->waiters.end(), waiter));
  }
  CancellationToken::Watch watch;
  if (token != nullptr) watch = token->watch(slot->ref());
  bool woken = co_await slot->wait();
  {
    std::lock_guard lock(state->mutex);
    if (queued->take_grant()) co_return Permit(state);
    if (state->closed) co_return Error("semaphore closed");
  }
  // The token's cancel; leaving the queue is `queued`'s.
  if (woken) co_return std::nullopt;
  // Woken neither by a grant nor by close nor by the token: the operation
  // was cancelled.
  detail::throw_operation_aborted();
}

std::optional<Permit> Semaphore::try_acquire() const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || state_->available == 0 || !state_->waiters.empty()) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

void Semaphore::close() const {
  std::vector<detail::WaiterRef> wake;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (auto& waiter : state_->waiters) wake.push_back(waiter->ref);
  }
  for (auto& ref : wake) ref.wake();
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

}  // namespace orvel::async

#include "lib/base/async/cancellation_token.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel::async {
namespace detail {

struct TokenState {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  // A child keeps its parent alive, not the other way round: a token whose
  // handles are all gone still links its live descendants to the root, and a
  // long-lived parent does not collect dead children (expired ones are pruned
  // as new ones arrive).
  std::shared_ptr<TokenState> parent;
  std::vector<std::weak_ptr<TokenState>> children;
  std::list<WaiterRef> waiters;
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<detail::TokenState>();
  child->parent = state_;
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled.load()) {
    child->cancelled.store(true);
  } else {
    std::erase_if(state_->children, [](const auto& c) { return c.expired(); });
    state_->children.push_back(child);
  }
  return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const {
  // Iterative so that a deep line of children cannot overflow the stack.
  std::vector<std::shared_ptr<detail::TokenState>> pending{state_};
  while (!pending.empty()) {
    auto state = std::move(pending.back());
    pending.pop_back();
    std::list<detail::WaiterRef> waiters;
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled.load()) continue;
      state->cancelled.store(true);
      waiters.swap(state->waiters);
      for (auto& weak : state->children) {
        if (auto child = weak.lock()) pending.push_back(std::move(child));
      }
      state->children.clear();
    }
    for (auto& waiter : waiters) waiter.wake();
  }
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

CancellationToken::Watch CancellationToken::watch(detail::WaiterRef waiter) const {
  Watch watch;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      watch.state_ = state_;
      watch.position_ = state_->waiters.insert(state_->waiters.end(), std::move(waiter));
      return watch;
    }
  }
  waiter.wake();
  return watch;
}

CancellationToken::Watch::Watch(Watch&& other) noexcept
    : state_(std::move(other.state_)), position_(other.position_) {}

CancellationToken::Watch& CancellationToken::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    position_ = other.position_;
  }
  return *this;
}

CancellationToken::Watch::~Watch() { release(); }

void CancellationToken::Watch::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // A cancel has taken the waiters already, this one with them.
    if (!state_->cancelled.load()) state_->waiters.erase(position_);
  }
  state_.reset();
}

}  // namespace orvel::async

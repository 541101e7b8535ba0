#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "lib/base/async/cancellation_token.h"
#include "lib/base/async/wait_slot.h"
#include "lib/base/error.h"

namespace orvel::async {

namespace detail {
struct SemaphoreState;
}

/// One permit of a `Semaphore`, returned when the permit is dropped.
class Permit {
 public:
  Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

 private:
  friend class Semaphore;
  explicit Permit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SemaphoreState> state_;
};

/// Admission of work, waited for without blocking the runtime thread. Copies
/// are handles of the same semaphore. Waiters are served first come, first
/// served, so a steady stream of `try_acquire` cannot starve them.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  /// A permit, waiting for one if none is free; fails with "semaphore closed"
  /// once the semaphore is closed, also while waiting. Cancelling the awaiting
  /// operation throws `operation_aborted` and loses no permit.
  boost::asio::awaitable<Result<Permit>> acquire() const;
  /// The same, or nothing once `token` is cancelled before a permit came;
  /// the token ends the wait as a permit would, with no exception. `token`
  /// must outlive the wait.
  boost::asio::awaitable<std::optional<Result<Permit>>> acquire_unless(const CancellationToken& token) const;
  /// A permit if one is free now (and the semaphore is open).
  std::optional<Permit> try_acquire() const;

  /// Refuses every later acquire and wakes every waiter with the error.
  /// Permits already out stay valid.
  void close() const;
  bool is_closed() const;
  std::size_t available_permits() const;

 private:
  static boost::asio::awaitable<std::optional<Result<Permit>>> acquire_from(
      std::shared_ptr<detail::SemaphoreState> state, const CancellationToken* token);
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace orvel::async

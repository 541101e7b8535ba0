#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvel::async {

class WorkClaim;

/// Shares the work of one blocking job (a walk, a digest, a search over many
/// files) with more threads of the blocking pool the job runs on. The job's
/// own thread is lane 0 and works too, so nothing ever waits for a helper
/// that has not started: on a busy pool, or off the pool, the work simply
/// runs on fewer lanes. Only the owning thread posts and joins.
class FanOut {
 public:
  /// Runs on one lane at a time; `lane` (below `lanes()`) picks the
  /// caller's per-lane scratch space.
  using Task = std::function<void(std::size_t lane)>;

  /// At most `lanes` threads at once, the caller's included; helpers are
  /// asked of `BlockingPool::current()` at the first post, none when the
  /// caller is not on a pool thread.
  explicit FanOut(std::size_t lanes);
  /// Joins; an exception of a task is then dropped.
  ~FanOut();
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;

  std::size_t lanes() const { return lanes_; }

  /// Queues `task`, in order: helpers take the oldest first.
  void post(Task task);

  /// Waits until `claim`'s step is done, running queued tasks on the
  /// caller meanwhile rather than sleeping while there is work. Queued
  /// tasks must then never wait for a claim themselves.
  void wait_helping(const WorkClaim& claim);

  /// Runs what is still queued on the caller, then waits until no helper
  /// runs a task any more. The first exception a task threw leaves here.
  void join();

 private:
  struct Shared;
  void start_helpers();
  /// Runs the oldest queued task on the caller; false when none is queued.
  bool run_queued();

  std::size_t lanes_;
  std::shared_ptr<Shared> shared_;
  bool helpers_started_ = false;
};

/// Who does one step that a helper may run ahead of need and that the
/// thread needing its result runs itself when no helper has taken it.
class WorkClaim {
 public:
  /// Runs `step` unless another thread has claimed it; returns once the
  /// step is done, by whichever thread, with its writes visible.
  template <class F>
  void run_or_wait(F&& step) {
    if (try_claim()) {
      step();
      finish();
    } else {
      wait();
    }
  }

  /// True for exactly one caller, who then does the step and calls `finish`.
  bool try_claim() {
    std::uint8_t open = kOpen;
    return state_.compare_exchange_strong(open, kClaimed, std::memory_order_acquire);
  }
  void finish() {
    state_.store(kDone, std::memory_order_release);
    state_.notify_all();
  }
  /// Whether the step is done; its writes are visible then.
  bool done() const { return state_.load(std::memory_order_acquire) == kDone; }

  /// Returns once the step of whoever claimed it is done; its writes are
  /// visible then.
  void wait() const {
    for (std::uint8_t s = state_.load(std::memory_order_acquire); s != kDone;
         s = state_.load(std::memory_order_acquire))
      state_.wait(s, std::memory_order_acquire);
  }

 private:
  static constexpr std::uint8_t kOpen = 0, kClaimed = 1, kDone = 2;
  std::atomic<std::uint8_t> state_{kOpen};
};

}  // namespace orvel::async

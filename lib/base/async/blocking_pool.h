#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/error.h"

namespace orvel::async {

/// Runs work that would stall the single runtime thread (file walks, hashing,
/// name resolution) on threads of its own. Threads start only when work is
/// submitted and no idle thread can take it, and end after idling, so a command
/// that never blocks never pays for a thread.
class BlockingPool {
 public:
  /// One piece of blocking work. Move-only so that it can own what it needs.
  class Job {
   public:
    Job() = default;
    template <class F>
    explicit Job(F fn) : impl_(std::make_unique<Impl<F>>(std::move(fn))) {}
    void operator()() { impl_->run(); }
    explicit operator bool() const { return impl_ != nullptr; }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
      explicit Impl(F f) : fn(std::move(f)) {}
      void run() override { fn(); }
      F fn;
    };
    std::unique_ptr<Base> impl_;
  };

  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds keep_alive = std::chrono::seconds(10);
  };

  BlockingPool() : BlockingPool(Options{}) {}
  explicit BlockingPool(Options options);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  /// Shuts down (see `shutdown`).
  ~BlockingPool();

  /// Queues `job`. Fails when the pool is shut down, or when no thread is
  /// left to run the job and the system refuses a new one.
  Status submit(Job job);

  /// Refuses new work, drops work not yet started, and returns once the work
  /// already running has finished and every thread has ended.
  void shutdown();

  /// Threads alive now, and those among them waiting for work.
  std::size_t thread_count() const;
  std::size_t idle_count() const;
  /// Threads running a piece of work now.
  std::size_t busy_count() const;

  /// The pool whose thread calls this, or null on any other thread: work
  /// already on the pool can share itself out to more of its threads.
  static BlockingPool* current();

 private:
  void worker(std::list<std::thread>::iterator self);
  static void join_all(std::vector<std::thread>& threads);

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable thread_ended_;
  std::deque<Job> queue_;
  std::list<std::thread> threads_;
  // A thread cannot join itself; an ending thread leaves its handle here for
  // the next submit or the shutdown to join.
  std::vector<std::thread> ended_;
  std::size_t idle_ = 0;
  bool shut_down_ = false;
};

}  // namespace orvel::async

/*
 * Exercises `BlockingPool` on real threads: growth under concurrent jobs, reuse of an idle thread,
 * the `max_threads` cap with queueing, shrinking after the keep-alive, and shutdown. Latches hold
 * jobs inside the pool so that thread counts can be read at a known moment. `wait_until` polls for
 * states the pool only reaches asynchronously.
 */
#include "lib/base/async/blocking_pool.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace orvel::async {
namespace {

using namespace std::chrono_literals;

// Polls every millisecond with no timeout, so a pool that never reaches the condition hangs the
// test rather than failing it.
void wait_until(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(1ms);
}

TEST(BlockingPool, GrowsOnDemandForConcurrentWork) {
  BlockingPool pool;
  std::latch all_running(3);
  std::latch release(1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit(BlockingPool::Job([&] {
      all_running.count_down();
      release.wait();
    })).ok());
  }
  // Three jobs that block each other out can only all run on three threads.
  all_running.wait();
  EXPECT_EQ(pool.thread_count(), 3u);
  release.count_down();
}

TEST(BlockingPool, ReusesAnIdleThread) {
  BlockingPool pool;
  std::thread::id first, second;
  std::latch done1(1), done2(1);
  ASSERT_TRUE(pool.submit(BlockingPool::Job([&] {
    first = std::this_thread::get_id();
    done1.count_down();
  })).ok());
  done1.wait();
  // The thread turns idle only some time after the job counts down; waiting for that makes the
  // second submit find it, rather than racing and starting a second thread.
  wait_until([&] { return pool.idle_count() == 1; });
  ASSERT_TRUE(pool.submit(BlockingPool::Job([&] {
    second = std::this_thread::get_id();
    done2.count_down();
  })).ok());
  done2.wait();
  EXPECT_EQ(first, second);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, QueuesWorkBeyondTheThreadLimit) {
  BlockingPool pool(BlockingPool::Options{.max_threads = 2});
  std::atomic<int> running = 0, most = 0, finished = 0;
  std::latch release(1);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.submit(BlockingPool::Job([&] {
      int now = ++running;
      int seen = most.load();
      // Records the peak of `running`: on failure `compare_exchange_weak` reloads `seen`, so the
      // loop ends once the stored peak is at least `now` (e.g. now 2, seen 1 stores 2).
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      release.wait();
      --running;
      ++finished;
    })).ok());
  }
  // With a cap of 2, only two of the five jobs can be inside `release.wait()`; the other three
  // stay queued until release.
  wait_until([&] { return running == 2; });
  EXPECT_EQ(pool.thread_count(), 2u);
  release.count_down();
  wait_until([&] { return finished == 5; });
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(BlockingPool, IdleThreadsEndAfterTheKeepAlive) {
  BlockingPool pool(BlockingPool::Options{.keep_alive = 20ms});
  std::latch done(1);
  ASSERT_TRUE(pool.submit(BlockingPool::Job([&] { done.count_down(); })).ok());
  done.wait();
  wait_until([&] { return pool.thread_count() == 0; });
  // And a later job starts a thread again.
  std::latch again(1);
  ASSERT_TRUE(pool.submit(BlockingPool::Job([&] { again.count_down(); })).ok());
  again.wait();
}

TEST(BlockingPool, ShutdownWaitsForRunningWorkAndDropsQueuedWork) {
  BlockingPool pool(BlockingPool::Options{.max_threads = 1});
  std::latch started(1);
  std::atomic<bool> running_finished = false, queued_ran = false;
  ASSERT_TRUE(pool.submit(BlockingPool::Job([&] {
    started.count_down();
    // Keeps this job running while `shutdown` is called, and the single thread leaves the second
    // job queued, so shutdown must wait for one and drop the other.
    std::this_thread::sleep_for(50ms);
    running_finished = true;
  })).ok());
  ASSERT_TRUE(pool.submit(BlockingPool::Job([&] { queued_ran = true; })).ok());
  started.wait();
  pool.shutdown();
  EXPECT_TRUE(running_finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_FALSE(pool.submit(BlockingPool::Job([] {})).ok());
}

}  // namespace
}  // namespace orvel::async

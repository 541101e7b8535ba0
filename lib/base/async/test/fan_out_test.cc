#include "lib/base/async/fan_out.h"

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/async/blocking_pool.h"

namespace orvel::async {
namespace {

/// `work` on a thread of `pool`, where a fan-out finds its helpers.
template <class F>
void on_pool(BlockingPool& pool, F work) {
  std::packaged_task<void()> task(std::move(work));
  auto done = task.get_future();
  ASSERT_TRUE(pool.submit(BlockingPool::Job([&task] { task(); })).ok());
  done.get();
}

TEST(FanOut, RunsEveryTaskOnceOnItsLanes) {
  BlockingPool pool;
  for (std::size_t lanes : {1, 2, 8}) {
    SCOPED_TRACE(lanes);
    on_pool(pool, [&] {
      FanOut fan_out(lanes);
      EXPECT_EQ(fan_out.lanes(), lanes);
      std::vector<std::atomic<int>> runs(1000);
      std::mutex mu;
      std::set<std::size_t> lanes_seen;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        fan_out.post([&, i](std::size_t lane) {
          runs[i].fetch_add(1);
          std::lock_guard lock(mu);
          lanes_seen.insert(lane);
        });
      }
      fan_out.join();
      for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
      for (std::size_t lane : lanes_seen) EXPECT_LT(lane, lanes);
    });
  }
}

TEST(FanOut, HelpersTakeTasksWhileTheOwnerWaits) {
  BlockingPool pool;
  on_pool(pool, [&] {
    FanOut fan_out(3);
    // Two tasks that can only finish together: on two helpers, never on
    // the owner alone.
    std::latch both(2);
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
      fan_out.post([&](std::size_t lane) {
        EXPECT_NE(lane, 0u);
        both.arrive_and_wait();
        finished.fetch_add(1);
      });
    }
    while (finished.load() < 2) std::this_thread::yield();
    fan_out.join();
  });
}

TEST(FanOut, OffThePoolEverythingRunsOnTheCallerInOrder) {
  FanOut fan_out(8);
  EXPECT_EQ(fan_out.lanes(), 1u);
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) fan_out.post([&, i](std::size_t lane) {
      EXPECT_EQ(lane, 0u);
      order.push_back(i);
    });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  fan_out.join();
}

TEST(FanOut, TheFirstFailureLeavesTheJoin) {
  BlockingPool pool;
  on_pool(pool, [&] {
    FanOut fan_out(4);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
      fan_out.post([&, i](std::size_t) {
        ran.fetch_add(1);
        if (i == 10) throw std::runtime_error("task failed");
      });
    }
    EXPECT_THROW(fan_out.join(), std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
  });
}

TEST(WorkClaim, OneThreadRunsTheStepAndEveryoneSeesItsResult) {
  for (int round = 0; round < 50; ++round) {
    WorkClaim claim;
    int value = 0;  // written by the one that runs the step only
    std::atomic<int> steps{0};
    std::vector<std::thread> threads;
    std::vector<int> seen(6);
    for (std::size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&, t] {
        claim.run_or_wait([&] {
          steps.fetch_add(1);
          value = 42;
        });
        seen[t] = value;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(steps.load(), 1);
    for (int v : seen) EXPECT_EQ(v, 42);
  }
}

TEST(FanOut, WaitHelpingRunsQueuedWorkUntilTheClaimIsDone) {
  BlockingPool pool;
  for (int round = 0; round < 20; ++round) {
    on_pool(pool, [&] {
      FanOut fan_out(2);
      WorkClaim claim;
      // A helper that takes the first task holds on to it until the claimed
      // step is done; the step waits behind it in the queue, so an owner
      // that slept instead of helping would wait forever.
      fan_out.post([&](std::size_t lane) {
        while (lane != 0 && !claim.done()) std::this_thread::yield();
      });
      fan_out.post([&](std::size_t) {
        if (claim.try_claim()) claim.finish();
      });
      fan_out.wait_helping(claim);
      EXPECT_TRUE(claim.done());
      fan_out.join();
    });
  }
}

}  // namespace
}  // namespace orvel::async

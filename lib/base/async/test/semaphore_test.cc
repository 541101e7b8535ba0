#include "lib/base/async/semaphore.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/async/test/async_test_support.h"

namespace orvel::async {
namespace {

using namespace testing;

TEST(Semaphore, TryAcquireCountsPermitsAndDroppingReturnsThem) {
  Semaphore gate(2);
  auto a = gate.try_acquire();
  auto b = gate.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(gate.try_acquire());
  a.reset();
  EXPECT_EQ(gate.available_permits(), 1u);
  EXPECT_TRUE(gate.try_acquire());
}

TEST(Semaphore, WaitersGetReleasedPermitsInArrivalOrder) {
  auto runtime = make_runtime();
  std::vector<int> order;
  runtime->run([&]() -> asio::awaitable<void> {
    Semaphore gate(1);
    auto held = gate.try_acquire();
    for (int id : {1, 2, 3}) {
      runtime->spawn([](Semaphore gate, int id, std::vector<int>& order) -> asio::awaitable<void> {
        auto permit = co_await gate.acquire();
        EXPECT_TRUE(permit.ok());
        order.push_back(id);
        co_await yield_turns(1);
      }(gate, id, order));
    }
    co_await yield_turns();
    // A waiter is queued, so a newcomer may not jump the queue.
    EXPECT_FALSE(gate.try_acquire());
    held.reset();
    co_await yield_turns(32);
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Semaphore, CloseWakesEveryWaiterWithAnError) {
  auto runtime = make_runtime();
  std::vector<std::string> errors;
  runtime->run([&]() -> asio::awaitable<void> {
    Semaphore gate(0);
    for (int i = 0; i < 2; ++i) {
      runtime->spawn([](Semaphore gate, std::vector<std::string>& errors) -> asio::awaitable<void> {
        auto permit = co_await gate.acquire();
        errors.push_back(permit.ok() ? "acquired" : permit.error().message());
      }(gate, errors));
    }
    co_await yield_turns();
    gate.close();
    co_await yield_turns();
    auto later = co_await gate.acquire();
    EXPECT_FALSE(later.ok());
    EXPECT_FALSE(gate.try_acquire());
  }());
  EXPECT_EQ(errors, (std::vector<std::string>{"semaphore closed", "semaphore closed"}));
}

TEST(Semaphore, ACancelledWaiterKeepsNoPermit) {
  auto runtime = make_runtime();
  Semaphore gate(1);
  runtime->run([&]() -> asio::awaitable<void> {
    auto held = gate.try_acquire();
    auto first = co_await (gate.acquire() || yield_turns(1));
    EXPECT_EQ(first.index(), 1u);
    held.reset();
    // The cancelled waiter left the queue: the permit is free, not handed to it.
    EXPECT_EQ(gate.available_permits(), 1u);
    EXPECT_TRUE((co_await gate.acquire()).ok());
  }());
}

}  // namespace
}  // namespace orvel::async

#include "lib/base/async/semaphore.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/async/cancellation_token.h"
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

asio::awaitable<void> acquire_unless_into(Semaphore gate, CancellationToken token,
                                          std::optional<std::optional<Result<Permit>>>& out) {
  out = co_await gate.acquire_unless(token);
}

asio::awaitable<void> acquire_into(Semaphore gate, std::optional<Result<Permit>>& out) {
  out = co_await gate.acquire();
}

// A run's cancel ends its wait for a permit with no exception, and the
// waiter it stopped takes no permit from those queued behind it.
TEST(Semaphore, ATokenEndsTheWaitAndTheQueueGoesOnWithoutIt) {
  auto runtime = make_runtime();
  Semaphore gate(1);
  std::optional<std::optional<Result<Permit>>> stopped;
  std::optional<Result<Permit>> behind;
  runtime->run([&]() -> asio::awaitable<void> {
    auto held = gate.try_acquire();
    CancellationToken token;
    runtime->spawn(acquire_unless_into(gate, token, stopped));
    runtime->spawn(acquire_into(gate, behind));
    co_await yield_turns();
    EXPECT_FALSE(stopped);
    token.cancel();
    co_await yield_turns();
    EXPECT_TRUE(stopped && !*stopped);
    EXPECT_FALSE(behind);
    held.reset();
    co_await yield_turns();
    EXPECT_TRUE(behind && behind->ok());
    // A permit free when the wait begins is taken, cancelled token or not;
    // a token cancelled before the wait ends it at once.
    behind.reset();
    CancellationToken cancelled;
    cancelled.cancel();
    runtime->spawn(acquire_unless_into(gate, cancelled, stopped));
    co_await yield_turns();
    EXPECT_TRUE(stopped && *stopped && (*stopped)->ok());
    runtime->spawn(acquire_unless_into(gate, cancelled, stopped));
    co_await yield_turns();
    EXPECT_TRUE(stopped && !*stopped);
  }());
}

}  // namespace
}  // namespace orvel::async

/*
 * Tests the watch cell through coroutines on a test runtime: one send wakes every waiting
 * receiver; dropping the sender wakes waiters, but only after any unseen value is read; a new
 * receiver starts at the current version and is counted; a cancelled wait loses nothing; and a
 * send from a blocking thread reaches the runtime.
 */
#include "lib/base/async/watch.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/async/test/async_test_support.h"

namespace orvel::async {
namespace {

using namespace testing;

using Cell = std::optional<std::string>;

// What a receiver sees at its next change: the value, or "closed".
asio::awaitable<std::string> next_of(WatchReceiver<Cell> rx) {
  // False only when the sender is gone and no unseen version is left; an empty cell maps to
  // "empty".
  const bool changed = co_await rx.changed();
  co_return changed ? rx.current().value_or("empty") : std::string("closed");
}

TEST(Watch, ASendWakesEveryWaitingReceiverWithTheValue) {
  auto runtime = make_runtime();
  std::vector<std::string> seen;
  runtime->run([&]() -> asio::awaitable<void> {
    auto [tx, rx] = watch_cell<Cell>(std::nullopt);
    // The first task waits on rx itself and the other two on subscribed receivers, so three
    // distinct receivers are suspended.
    for (int i = 0; i < 3; ++i) {
      runtime->spawn([](WatchReceiver<Cell> rx, std::vector<std::string>& seen) -> asio::awaitable<void> {
        seen.push_back(co_await next_of(std::move(rx)));
      }(i == 0 ? rx : tx.subscribe(), seen));
    }
    co_await yield_turns();
    EXPECT_TRUE(seen.empty());
    tx.send("outcome");
    co_await yield_turns();
    EXPECT_EQ(seen, (std::vector<std::string>{"outcome", "outcome", "outcome"}));
  }());
}

TEST(Watch, ClosingWakesWaitersAfterTheLastValueIsSeen) {
  auto runtime = make_runtime();
  runtime->run([]() -> asio::awaitable<void> {
    // Closed without a value: the waiter wakes with "closed".
    {
      auto [tx, rx] = watch_cell<Cell>(std::nullopt);
      auto waiter = rx;
      std::string got;
      auto executor = co_await asio::this_coro::executor;
      spawn(executor, [](WatchReceiver<Cell> rx, std::string& got) -> asio::awaitable<void> {
        got = co_await next_of(std::move(rx));
      }(waiter, got));
      co_await yield_turns();
      { auto gone = std::move(tx); }
      // The yield before this let the waiter suspend; the scoped move dropped tx, whose close
      // marks the sender dead and wakes it.
      co_await yield_turns();
      EXPECT_EQ(got, "closed");
    }
    // A value sent just before the sender goes is still seen, once.
    {
      auto [tx, rx] = watch_cell<Cell>(std::nullopt);
      tx.send("last");
      { auto gone = std::move(tx); }
      // rx saw version 0 and the send raised it to 1, so this completes true despite the dead
      // sender; the next call finds nothing unseen and returns false.
      EXPECT_TRUE(co_await rx.changed());
      EXPECT_EQ(rx.current(), "last");
      EXPECT_FALSE(co_await rx.changed());
    }
  }());
}

TEST(Watch, AReceiverMadeAfterASendHasSeenItAndCopiesAreCounted) {
  auto runtime = make_runtime();
  runtime->run([]() -> asio::awaitable<void> {
    auto [tx, rx] = watch_cell<Cell>(std::nullopt);
    tx.send("first");
    auto late = tx.subscribe();
    auto copy = late;
    // rx, late and copy; the copy constructor registers a further receiver.
    EXPECT_EQ(tx.receiver_count(), 3u);
    auto early = co_await (rx.changed() || yield_turns(2));
    EXPECT_EQ(early.index(), 0u) << "the first receiver has not seen version 1";
    // copy inherits late's seen version 1, so nothing is unseen and the two-turn yield wins.
    auto waited = co_await (copy.changed() || yield_turns(2));
    EXPECT_EQ(waited.index(), 1u) << "a receiver made after the send has seen it";
    { auto dropped = std::move(late); }
    // late's destructor lowered the count from 3 to 2.
    EXPECT_EQ(tx.receiver_count(), 2u);
  }());
}

TEST(Watch, ACancelledWaitLosesNoVersion) {
  auto runtime = make_runtime();
  runtime->run([]() -> asio::awaitable<void> {
    auto [tx, rx] = watch_cell<Cell>(std::nullopt);
    // The yield wins and cancels changed(), which unlists its waiter.
    auto first = co_await (rx.changed() || yield_turns(1));
    EXPECT_EQ(first.index(), 1u);
    tx.send("after");
    // version 1 differs from the seen 0, so this returns at once.
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.current(), "after");
  }());
}

TEST(Watch, ASendFromABlockingThreadWakesTheRuntime) {
  auto runtime = make_runtime();
  runtime->run([]() -> asio::awaitable<void> {
    auto [tx, rx] = watch_cell<Cell>(std::nullopt);
    auto executor = co_await asio::this_coro::executor;
    spawn(executor, [](WatchSender<Cell> tx) -> asio::awaitable<void> {
      // The pool thread's send wakes the waiter by posting onto the runtime executor through its
      // wake link.
      co_await spawn_blocking([&tx] { tx.send("from the pool"); });
    }(std::move(tx)));
    EXPECT_EQ(co_await next_of(rx), "from the pool");
  }());
}

}  // namespace
}  // namespace orvel::async

/*
 * Tests spawn_blocking_detached, which hands back a result-wrapped handle to work running on a
 * blocking thread; the handle can be waited on, asked whether the work finished, and taken, which
 * yields the value or rethrows the work's exception. Tests also show that wait_unless with a
 * cancelled token ends only the wait and not the work, and that dropping the runtime still waits
 * for work that had started. ready_unless_cancelled reports true when the ready side wins and
 * false when the token wins, and picks either at random when both are ready.
 */
#include "lib/base/async/detached_blocking.h"

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/async/test/async_test_support.h"

namespace orvel::async {
namespace {

using namespace testing;

TEST(SpawnBlockingDetached, TakesTheValueOrRethrowsOnceFinished) {
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    auto work = co_await spawn_blocking_detached([] { return 42; });
    EXPECT_TRUE(work.ok());
    co_await work->wait();
    EXPECT_TRUE(work->finished());
    EXPECT_EQ(work->take(), 42);

    auto failing = co_await spawn_blocking_detached([]() -> int { throw std::runtime_error("boom"); });
    co_await failing->wait();
    // The exception thrown on the blocking thread surfaces at take, after wait has completed
    // normally.
    EXPECT_THROW(failing->take(), std::runtime_error);
  }());
}

TEST(SpawnBlockingDetached, AnAbandonedWaitLeavesTheWorkRunningAndTheRuntimeDropWaitsForIt) {
  auto started = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  bool stopped_waiting = false;
  {
    auto runtime = make_runtime();
    runtime->run([&]() -> asio::awaitable<void> {
      auto owned = [started, release, finished] {
        started->count_down();
        release->wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *finished = true;
        return 1;
      };
      auto work = co_await spawn_blocking_detached(std::move(owned));
      // Work that has not started when the runtime goes never starts.
      auto wait_started = [started] { started->wait(); };
      // Waiting on another blocking thread until `started` is counted down makes sure the detached
      // work has begun, so the runtime's drop must wait for it rather than skip it.
      co_await spawn_blocking(std::move(wait_started));
      CancellationToken token;
      token.cancel();
      // The token ends the wait while the work is held, instead of waiting
      // for the work as spawn_blocking would.
      co_await work->wait_unless(token);
      // `release` is still held here, so the work is blocked and finished() must be false.
      stopped_waiting = !work->finished();
      // The work is released only after the wait ended, so it finishes after run returns, while
      // the runtime is being dropped.
      release->count_down();
    }());
    EXPECT_TRUE(stopped_waiting);
  }
  EXPECT_TRUE(*finished);
}

TEST(ReadyUnlessCancelled, ReturnsTheSideThatBecameReady) {
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    CancellationToken never;
    // This token is never cancelled, so only the work's end can finish the wait, and the answer is
    // true.
    auto work = co_await spawn_blocking_detached([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    EXPECT_TRUE(co_await ready_unless_cancelled(
        never, [&] { return work->finished(); }, [&] { return work->wait_unless(never); }));

    auto release = std::make_shared<std::latch>(1);
    auto hold = [release] { release->wait(); };
    auto held = co_await spawn_blocking_detached(std::move(hold));
    CancellationToken token;
    runtime->spawn([](CancellationToken token) -> asio::awaitable<void> {
      co_await yield_turns();
      // The cancel comes from another task after a few turns, while `held` is still blocked on its
      // latch, so the token side wins.
      token.cancel();
    }(token));
    EXPECT_FALSE(co_await ready_unless_cancelled(
        token, [&] { return held->finished(); }, [&] { return held->wait_unless(token); }));
    release->count_down();
  }());
}

TEST(ReadyUnlessCancelled, FavoursNeitherSideWhenBothAreReady) {
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    CancellationToken cancelled;
    cancelled.cancel();
    // Before each call both sides are ready: the token is already cancelled and the work has
    // finished.
    auto work = co_await spawn_blocking_detached([] {});
    co_await work->wait();
    int ready_won = 0, token_won = 0;
    // 64 fair draws all alike would happen once in 2^63 runs.
    for (int i = 0; i < 64; ++i) {
      bool won = co_await ready_unless_cancelled(
          cancelled, [&] { return work->finished(); }, [&] { return work->wait_unless(cancelled); });
      ++(won ? ready_won : token_won);
    }
    EXPECT_GT(ready_won, 0);
    EXPECT_GT(token_won, 0);
  }());
}

}  // namespace
}  // namespace orvel::async

/*
 * Tests that block_on returns the command's result as it is, never starts a command when the
 * runtime cannot be built, and, as the runtime ends, destroys pending tasks but waits for blocking
 * work already running.
 */
#include "src/program/block_on.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/async/notify.h"
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/base/async/runtime.h"

namespace orvel {
namespace {

namespace asio = boost::asio;

// Reposts itself to the executor `turns` times, so that other tasks on the same runtime get a
// chance to run before the caller goes on.
asio::awaitable<void> yield_turns(int turns = 8) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < turns; ++i) co_await asio::post(executor, asio::use_awaitable);
}

TEST(BlockOn, ReturnsTheCommandsResultUnchanged) {
  auto value = block_on([]() -> asio::awaitable<Result<int>> { co_return 42; });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 42);

  // No context of its own is added to a failing command's chain.
  auto failed = block_on([]() -> asio::awaitable<Status> {
    // Two contexts over an OS error, so the test can check that the chain and the OS code come
    // back untouched.
    co_return Error::os(ECONNREFUSED).context("send Tindrel request").context("list quorums");
  }());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(),
            (std::vector<std::string>{"list quorums", "send Tindrel request",
                                      Error::os(ECONNREFUSED).message()}));
  EXPECT_EQ(failed.error().os_code(), ECONNREFUSED);
}

TEST(BlockOn, ABuildFailureNeverStartsTheCommand) {
  async::RuntimeOptions refused;
  // Makes runtime creation fail with EMFILE, so the error that block_on adds of its own can be
  // seen.
  refused.inject_build_failure = [] { return Status(Error::os(EMFILE)); };
  bool future_ran = false, maker_called = false;

  // The coroutine is created here, but its body runs only when resumed, so `future_ran` stays
  // false if the runtime never starts.
  auto from_future = block_on(
      [](bool& ran) -> asio::awaitable<Status> {
        ran = true;
        co_return Status{};
      }(future_ran),
      refused);
  auto from_maker = block_on(
      [&]() -> asio::awaitable<Status> {
        maker_called = true;
        co_return Status{};
      },
      refused);

  EXPECT_FALSE(future_ran);
  EXPECT_FALSE(maker_called);
  // Both overloads must give the same report: the build error wrapped in "create async runtime".
  for (const auto* result : {&from_future, &from_maker}) {
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().report(),
              "Error: create async runtime\n\nCaused by:\n    " + Error::os(EMFILE).message() + "\n");
  }
}

TEST(BlockOn, APendingSpawnedTaskIsDroppedWhenTheCommandEnds) {
  bool resumed = false;
  async::Notify never;
  auto result = block_on([&]() -> asio::awaitable<Status> {
    // The spawned task waits on a notification that nobody sends while the runtime lives.
    async::spawn(co_await asio::this_coro::executor,
                 [](async::Notify never, bool& resumed) -> asio::awaitable<void> {
                   co_await never.notified();
                   resumed = true;
                 }(never, resumed));
    // Gives the spawned task turns to reach its wait before the command returns.
    co_await yield_turns();
    co_return Status{};
  });
  EXPECT_TRUE(result.ok());
  // Waking it now reaches nothing: the task went with the runtime.
  never.notify_waiters();
  EXPECT_FALSE(resumed);
}

// The blocking work sleeps 50 ms after signalling that it started, so it is still running when the
// command ends.
TEST(BlockOn, ReturnsOnlyAfterRunningBlockingWorkHasFinished) {
  std::atomic<bool> finished = false;
  std::latch started(1);
  auto result = block_on([&]() -> asio::awaitable<Status> {
    async::spawn(co_await asio::this_coro::executor,
                 [](std::latch& started, std::atomic<bool>& finished) -> asio::awaitable<void> {
                   co_await async::spawn_blocking([&] {
                     started.count_down();
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     finished = true;
                   });
                 }(started, finished));
    // The command ends as soon as the work is under way, without awaiting it.
    co_await async::spawn_blocking([&] { started.wait(); });
    co_return Status{};
  });
  EXPECT_TRUE(result.ok());
  // True only if dropping the runtime waited for the sleeping work to finish.
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace orvel

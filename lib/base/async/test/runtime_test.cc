/*
 * Tests Runtime: a failed build is reported over its cause, spawn_blocking runs work on another
 * thread and resumes on the thread that called run, passing values, Results and exceptions
 * through, and no pool thread starts without blocking work. Dropping the runtime destroys
 * suspended and unstarted task frames without resuming them, yet waits for blocking work already
 * running; blocking_work_ended_by answers against a deadline. CtrlCListener tests show a delivery
 * kept while nobody waits, a repeated SIGINT ending the process unless withdrawn, and no delivery
 * lost to a race that another branch won.
 */
#include "lib/base/async/runtime.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/async/channel.h"
#include "lib/base/async/ctrl_c.h"
#include "lib/base/async/detached_blocking.h"
#include "lib/base/async/notify.h"
#include "lib/base/async/test/async_test_support.h"
#include "lib/base/ending.h"
#include "test/support/sent_to_self.h"

namespace orvel::async {
namespace {

using namespace ::testing;

TEST(Runtime, BuildFailureIsCreateAsyncRuntimeOverTheCause) {
  RuntimeOptions options;
  // The hook makes create fail with an OS error; the error chain lists the outer context first and
  // the cause after it.
  options.inject_build_failure = [] { return Status(Error::os(EMFILE)); };
  auto runtime = Runtime::create(options);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error().chain(),
            (std::vector<std::string>{"create async runtime", Error::os(EMFILE).message()}));
}

TEST(Runtime, SpawnBlockingRunsElsewhereAndResumesOnTheRuntimeThread) {
  auto runtime = make_runtime();
  const auto main_thread = std::this_thread::get_id();
  runtime->run([&]() -> asio::awaitable<void> {
    auto worker = co_await spawn_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, main_thread);
    // After the co_await the task is back on the thread that called run.
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    // A Result travels through unchanged.
    auto failed = co_await spawn_blocking([]() -> Result<int> { return Error("disk gone"); });
    EXPECT_EQ(failed.error().message(), "disk gone");
  }());
}

TEST(Runtime, SpawnBlockingRethrowsInTheAwaitingTask) {
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    EXPECT_THROW(co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
  }());
}

TEST(Runtime, StartsNoThreadWithoutBlockingWork) {
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    runtime->spawn(yield_turns());
    co_await yield_turns();
  }());
  // Only coroutine tasks ran, so the blocking pool never created a thread.
  EXPECT_EQ(runtime->blocking_pool().thread_count(), 0u);
}

TEST(Runtime, DropDestroysPendingTasksWithoutResumingThem) {
  bool suspended_task_resumed = false, suspended_frame_gone = false;
  bool unstarted_task_ran = false;
  {
    auto runtime = make_runtime();
    Notify never;
    runtime->run([&]() -> asio::awaitable<void> {
      // The DropFlag argument lives in the task's frame, so suspended_frame_gone tells when that
      // frame is destroyed.
      runtime->spawn([](Notify never, bool& resumed, DropFlag) -> asio::awaitable<void> {
        co_await never.notified();
        resumed = true;
      }(never, suspended_task_resumed, DropFlag(suspended_frame_gone)));
      co_await yield_turns();
      // Spawned last, never given a turn before `run` returns.
      runtime->spawn([](bool& ran) -> asio::awaitable<void> {
        ran = true;
        co_return;
      }(unstarted_task_ran));
    }());
    // run has returned, but the suspended task's frame lives until the runtime itself is dropped.
    EXPECT_FALSE(suspended_frame_gone);
  }
  EXPECT_TRUE(suspended_frame_gone);
  EXPECT_FALSE(suspended_task_resumed);
  EXPECT_FALSE(unstarted_task_ran);
}

TEST(Runtime, DropWaitsForBlockingWorkAlreadyRunning) {
  std::atomic<bool> finished = false;
  {
    auto runtime = make_runtime();
    std::latch started(1);
    runtime->run([&]() -> asio::awaitable<void> {
      runtime->spawn([](std::latch& started, std::atomic<bool>& finished) -> asio::awaitable<void> {
        // This task is spawned, not awaited, so run can return while its work is still sleeping.
        co_await spawn_blocking([&] {
          started.count_down();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          finished = true;
        });
      }(started, finished));
      // Waiting for `started` makes sure the blocking work is running before run returns, so the
      // drop has to wait for it.
      co_await spawn_blocking([&] { started.wait(); });
    }());
    // The 50 ms sleep keeps the work running past run's return; the flag is set while the runtime
    // is being dropped.
    EXPECT_FALSE(finished);
  }
  EXPECT_TRUE(finished);
}

// Work that does not end within the bound is told from work that does,
// without waiting for it; once it has ended the answer is immediate.
TEST(Runtime, TellsWhetherBlockingWorkEndedByADeadline) {
  auto runtime = make_runtime();
  std::latch release(1);
  std::latch started(1);
  runtime->run([&]() -> asio::awaitable<void> {
    using std::chrono::steady_clock;
    // With no blocking work pending, even a deadline of now answers true.
    EXPECT_TRUE(co_await blocking_work_ended_by(steady_clock::now()));
    auto work = [&release, &started] {
      started.count_down();
      release.wait();
    };
    auto held = co_await spawn_blocking_detached(std::move(work));
    EXPECT_TRUE(held.ok());
    started.wait();
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(50);
    EXPECT_FALSE(co_await blocking_work_ended_by(deadline));
    // The false answer came only once the deadline had passed.
    EXPECT_GE(steady_clock::now(), deadline);
    release.count_down();
    // The 20 s deadline is only a bound: the answer comes as soon as the released work ends.
    EXPECT_TRUE(co_await blocking_work_ended_by(steady_clock::now() + std::chrono::seconds(20)));
  }());
}

TEST(CtrlCListener, KeepsADeliveryThatArrivedWhileNobodyWaited) {
  // As the program does: before the runtime's threads start.
  take_ending_signals();
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    auto listener = CtrlCListener::listen(runtime->executor());
    EXPECT_TRUE(listener.ok());
    orvel::testing::send_to_self(SIGINT);
    co_await listener->delivered();
    // One signal gives exactly one delivery; delivered() completed without taking it, so try_next
    // takes it once.
    EXPECT_TRUE(listener->try_next());
    EXPECT_FALSE(listener->try_next());
  }());
}

// The second Ctrl-C ends the run by SIGINT, while the loop that would act
// on the first is busy (here: never runs again); withdrawn, it ends
// nothing.
TEST(CtrlCListenerDeathTest, ARepeatEndsTheProcessWhereItArrives) {
  // Each EXPECT_EXIT body runs in a child process; the runtime never runs there, so no task can
  // react, and _Exit(0) is reached only if the repeat did not end the process.
  EXPECT_EXIT(
      {
        take_ending_signals();
        auto runtime = make_runtime();
        auto listener = CtrlCListener::listen(runtime->executor());
        if (!listener) std::_Exit(1);
        listener->end_process_on_repeat();
        orvel::testing::send_to_self(SIGINT);
        orvel::testing::send_to_self(SIGINT);
        wait_if_ending();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(
      {
        take_ending_signals();
        auto runtime = make_runtime();
        auto listener = CtrlCListener::listen(runtime->executor());
        if (!listener) std::_Exit(1);
        listener->end_process_on_repeat();
        orvel::testing::send_to_self(SIGINT);
        if (!listener->keep_process_on_repeat()) std::_Exit(2);
        orvel::testing::send_to_self(SIGINT);
        wait_if_ending();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The session loop looks at Ctrl-C without waiting, and gives up waits for
// it whenever something else is ready first: neither may lose a delivery.
TEST(CtrlCListener, AGivenUpWaitLeavesTheDeliveryForTheNextLook) {
  using namespace boost::asio::experimental::awaitable_operators;
  take_ending_signals();
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    auto listener = CtrlCListener::listen(runtime->executor());
    EXPECT_TRUE(listener.ok());
    EXPECT_FALSE(listener->try_next());
    asio::steady_timer timer(runtime->executor(), std::chrono::milliseconds(20));
    auto first = co_await (listener->delivered() || timer.async_wait(asio::use_awaitable));
    // No signal has been sent yet, so the timer wins and the wait on delivered() is given up.
    EXPECT_EQ(first.index(), 1u);
    orvel::testing::send_to_self(SIGINT);
    orvel::testing::send_to_self(SIGINT);
    timer.expires_after(std::chrono::milliseconds(20));
    // The pause gives both signals time to arrive before looking; each must count as its own
    // delivery.
    co_await timer.async_wait(asio::use_awaitable);
    EXPECT_TRUE(listener->try_next());
    EXPECT_TRUE(listener->try_next());
    EXPECT_FALSE(listener->try_next());
  }());
}

// The wait also completes when a delivery is there as the race starts, even
// though another branch has won by then: the delivery stays.
TEST(CtrlCListener, AWaitThatCompletesInALostRaceTakesNothing) {
  using namespace boost::asio::experimental::awaitable_operators;
  take_ending_signals();
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    auto listener = CtrlCListener::listen(runtime->executor());
    EXPECT_TRUE(listener.ok());
    orvel::testing::send_to_self(SIGINT);
    co_await listener->delivered();
    auto [tx, rx] = unbounded_channel<int>();
    EXPECT_TRUE(tx.send(1));
    // The channel already holds an item and a delivery is pending, so both branches are ready as
    // the race starts; the receive must win and the delivery must stay for try_next.
    auto first = co_await (rx.recv() || listener->delivered());
    EXPECT_EQ(first.index(), 0u);
    EXPECT_TRUE(listener->try_next());
    EXPECT_FALSE(listener->try_next());
  }());
}

}  // namespace
}  // namespace orvel::async

/*
 * Tests Notify: notify_one with nobody waiting stores a single notification that the next
 * notified() takes, notify_waiters wakes every task waiting at that moment and stores nothing, and
 * notify_one wakes waiters one at a time. Copies handed to spawned tasks share one state, since
 * notifying the original wakes them.
 */
#include "lib/base/async/notify.h"

#include <gtest/gtest.h>

#include "lib/base/async/test/async_test_support.h"

namespace orvel::async {
namespace {

using namespace testing;

// Whether `notified` completes within a few turns.
asio::awaitable<bool> completes(const Notify& notify) {
  // Racing notified() against four yielded turns tells whether a notification is pending without
  // waiting forever; the branch that loses is cancelled.
  auto first = co_await (notify.notified() || yield_turns(4));
  co_return first.index() == 0;
}

TEST(Notify, NotifyOneWithNobodyWaitingIsStoredOnce) {
  auto runtime = make_runtime();
  runtime->run([]() -> asio::awaitable<void> {
    Notify notify;
    notify.notify_one();
    // The second notify_one finds a notification already stored and adds nothing, so only one of
    // the next two waits completes.
    notify.notify_one();
    EXPECT_TRUE(co_await completes(notify));
    EXPECT_FALSE(co_await completes(notify));
  }());
}

TEST(Notify, NotifyWaitersWakesAllWaitingAndStoresNothing) {
  auto runtime = make_runtime();
  int woken = 0;
  runtime->run([&]() -> asio::awaitable<void> {
    Notify notify;
    for (int i = 0; i < 3; ++i) {
      runtime->spawn([](Notify notify, int& woken) -> asio::awaitable<void> {
        co_await notify.notified();
        ++woken;
      }(notify, woken));
    }
    co_await yield_turns();
    notify.notify_waiters();
    co_await yield_turns();
    EXPECT_EQ(woken, 3);
    EXPECT_FALSE(co_await completes(notify));
  }());
}

TEST(Notify, NotifyOneWakesOneWaiterAtATime) {
  auto runtime = make_runtime();
  int woken = 0;
  runtime->run([&]() -> asio::awaitable<void> {
    Notify notify;
    for (int i = 0; i < 2; ++i) {
      runtime->spawn([](Notify notify, int& woken) -> asio::awaitable<void> {
        co_await notify.notified();
        ++woken;
      }(notify, woken));
    }
    co_await yield_turns();
    notify.notify_one();
    co_await yield_turns();
    EXPECT_EQ(woken, 1);
    notify.notify_one();
    co_await yield_turns();
    EXPECT_EQ(woken, 2);
  }());
}

}  // namespace
}  // namespace orvel::async

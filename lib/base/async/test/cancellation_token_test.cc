#include "lib/base/async/cancellation_token.h"

#include <memory>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "lib/base/async/test/async_test_support.h"

namespace orvel::async {
namespace {

using namespace testing;

TEST(CancellationToken, ParentReachesEveryDescendantButNotTheOtherWay) {
  CancellationToken root;
  CancellationToken child = root.child_token();
  CancellationToken grandchild = child.child_token();
  CancellationToken sibling = root.child_token();

  sibling.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  root.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  // Made after the fact, a child starts out cancelled.
  EXPECT_TRUE(root.child_token().is_cancelled());
  // Copies share the state.
  CancellationToken copy = child;
  EXPECT_TRUE(copy.is_cancelled());
}

// Suspends until `token` is cancelled, the way the primitives wait on it.
asio::awaitable<void> until_cancelled(CancellationToken token) {
  auto slot = co_await detail::WaitSlot::create();
  CancellationToken::Watch watch = token.watch(slot->ref());
  co_await slot->wait();
}

TEST(CancellationToken, CancelFromABlockingThreadWakesWaitersOfTheTree) {
  auto runtime = make_runtime();
  int woken = 0;
  runtime->run([&]() -> asio::awaitable<void> {
    CancellationToken root;
    // The middle token of the last line is dropped at once; its child must
    // still hear from the root.
    for (auto token : {root, root.child_token(), root.child_token().child_token()}) {
      runtime->spawn([](CancellationToken token, int& woken) -> asio::awaitable<void> {
        co_await until_cancelled(std::move(token));
        ++woken;
      }(token, woken));
    }
    co_await yield_turns();
    EXPECT_EQ(woken, 0);
    auto cancel_from_pool = [root] { root.cancel(); };
    co_await spawn_blocking(std::move(cancel_from_pool));
    co_await yield_turns();
    // Already cancelled: the watch wakes at once.
    co_await until_cancelled(root);
  }());
  EXPECT_EQ(woken, 3);
}

// A long-lived token (a run's) sees thousands of waits; each must leave
// nothing with it once it is over, however it ended, and a cancel after
// them must wake none of them.
TEST(CancellationToken, AWatchThatEndedLeavesNothingWithTheToken) {
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    const std::shared_ptr<detail::WakeLink> link = detail::wake_link_for(co_await asio::this_coro::executor);
    const long before = link.use_count();
    CancellationToken token;
    std::vector<std::shared_ptr<detail::WaitSlot>> slots;
    for (int i = 0; i < 1000; ++i) {
      slots.push_back(co_await detail::WaitSlot::create());
      CancellationToken::Watch watch = token.watch(slots.back()->ref());
      CancellationToken::Watch moved = std::move(watch);
    }
    EXPECT_EQ(link.use_count(), before + 1000);  // the slots' own handles
    token.cancel();
    co_await yield_turns();
    for (const auto& slot : slots) EXPECT_FALSE(slot->woken());
    slots.clear();
    EXPECT_EQ(link.use_count(), before);
  }());
}

}  // namespace
}  // namespace orvel::async

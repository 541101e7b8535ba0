#include "lib/base/async/cancellation_token.h"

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

TEST(CancellationToken, CancelFromABlockingThreadWakesWaitersOfTheTree) {
  auto runtime = make_runtime();
  int woken = 0;
  runtime->run([&]() -> asio::awaitable<void> {
    CancellationToken root;
    // The middle token of the last line is dropped at once; its child must
    // still hear from the root.
    for (auto token : {root, root.child_token(), root.child_token().child_token()}) {
      runtime->spawn([](CancellationToken token, int& woken) -> asio::awaitable<void> {
        co_await token.cancelled();
        ++woken;
      }(token, woken));
    }
    co_await yield_turns();
    EXPECT_EQ(woken, 0);
    auto cancel_from_pool = [root] { root.cancel(); };
    co_await spawn_blocking(std::move(cancel_from_pool));
    co_await yield_turns();
    // Already cancelled: completes at once.
    co_await root.cancelled();
  }());
  EXPECT_EQ(woken, 3);
}

TEST(CancellationToken, AnAbandonedWaitLeavesTheTokenUsable) {
  auto runtime = make_runtime();
  runtime->run([]() -> asio::awaitable<void> {
    CancellationToken token;
    auto first = co_await (token.cancelled() || yield_turns(1));
    EXPECT_EQ(first.index(), 1u);
    token.cancel();
    auto second = co_await (token.cancelled() || yield_turns(4));
    EXPECT_EQ(second.index(), 0u);
  }());
}

}  // namespace
}  // namespace orvel::async

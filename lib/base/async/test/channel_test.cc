#include "lib/base/async/channel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/async/test/async_test_support.h"

namespace orvel::async {
namespace {

using namespace testing;

TEST(Channel, DeliversInOrderToAWaitingReceiver) {
  auto runtime = make_runtime();
  std::vector<std::string> got;
  runtime->run([&]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded_channel<std::string>();
    // The receiver is already waiting when the items arrive.
    runtime->spawn([](Sender<std::string> tx) -> asio::awaitable<void> {
      co_await yield_turns();
      EXPECT_TRUE(tx.send("a"));
      EXPECT_TRUE(tx.send("b"));
    }(std::move(tx)));
    while (std::optional<std::string> item = co_await rx.recv()) got.push_back(*item);
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(Channel, ClosesOnlyAfterTheLastSenderAndTheQueueIsDrained) {
  auto runtime = make_runtime();
  runtime->run([]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded_channel<int>();
    {
      Sender<int> second = tx;
      EXPECT_TRUE(second.send(1));
    }
    EXPECT_TRUE(tx.send(2));
    { auto last = std::move(tx); }
    EXPECT_EQ((co_await rx.recv()).take(), 1);
    EXPECT_EQ((co_await rx.recv()).take(), 2);
    EXPECT_EQ((co_await rx.recv()).take(), std::nullopt);
    EXPECT_EQ((co_await rx.recv()).take(), std::nullopt);
  }());
}

TEST(Channel, DroppingTheLastSenderWakesAWaitingReceiver) {
  auto runtime = make_runtime();
  bool closed = false;
  runtime->run([&]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded_channel<int>();
    runtime->spawn([](Sender<int> tx) -> asio::awaitable<void> {
      co_await yield_turns();
      (void)tx;  // dropped here
    }(std::move(tx)));
    closed = !(co_await rx.recv()).take().has_value();
  }());
  EXPECT_TRUE(closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = unbounded_channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  EXPECT_TRUE(tx.send(queued));
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  // What was queued is released with the receiver, and new items are refused.
  EXPECT_EQ(queued.use_count(), 1);
  EXPECT_FALSE(tx.send(std::make_shared<int>(2)));
}

TEST(Channel, SendFromABlockingThreadWakesTheReceiver) {
  auto runtime = make_runtime();
  std::optional<int> got;
  runtime->run([&]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded_channel<int>();
    runtime->spawn([](Sender<int> tx) -> asio::awaitable<void> {
      auto send_from_pool = [tx = std::move(tx)] { (void)tx.send(7); };
      co_await spawn_blocking(std::move(send_from_pool));
    }(std::move(tx)));
    got = co_await rx.recv();
  }());
  EXPECT_EQ(got, 7);
}

TEST(Channel, ACancelledReceiveLosesNoItem) {
  auto runtime = make_runtime();
  runtime->run([]() -> asio::awaitable<void> {
    auto [tx, rx] = unbounded_channel<int>();
    // Nothing is queued, so the other branch wins and the receive is cancelled.
    auto first = co_await (rx.recv() || yield_turns(1));
    EXPECT_EQ(first.index(), 1u);
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ((co_await rx.recv()).take(), 5);
  }());
}

// A loop that waits on two channels at once with `||` keeps the item of the
// receive that completes first; the other receive may have taken its item by
// then too, and that item must stay in its channel. The items come in bursts
// of one to three pairs, each sent once the loop has taken every earlier
// one: a single pair wakes both waiting receives in the same round (the
// first sent is woken first, and the sides take turns), a longer burst finds
// items of both channels queued before the wait starts.
TEST(Channel, TwoReceivesRacedWithOrLoseNoItemOfEitherChannel) {
  static constexpr int kItems = 4000;
  auto runtime = make_runtime();
  std::vector<int> got_a, got_b;
  runtime->run([&]() -> asio::awaitable<void> {
    auto [tx_a, rx_a] = unbounded_channel<int>();
    auto [tx_b, rx_b] = unbounded_channel<int>();
    runtime->spawn([](Sender<int> a, Sender<int> b, const std::vector<int>& got_a,
                      const std::vector<int>& got_b) -> asio::awaitable<void> {
      for (int i = 0; i < kItems;) {
        for (int end = std::min(kItems, i + 1 + i % 3); i < end; ++i) {
          const Sender<int>& first = i % 2 ? a : b;
          const Sender<int>& second = i % 2 ? b : a;
          EXPECT_TRUE(first.send(i));
          EXPECT_TRUE(second.send(i));
        }
        // A lost item would hold this wait up forever: give up after it is
        // clearly gone, and let the counts below tell.
        for (int turns = 0; turns < 100 && (got_a.size() < std::size_t(i) || got_b.size() < std::size_t(i)); ++turns)
          co_await yield_turns(1);
      }
    }(std::move(tx_a), std::move(tx_b), got_a, got_b));
    std::array<int, 2> wins{};
    bool a_open = true, b_open = true;
    while (a_open && b_open) {
      auto first = co_await (rx_a.recv() || rx_b.recv());
      ++wins[first.index()];
      if (first.index() == 0) {
        std::optional<int> item = std::get<0>(std::move(first));
        if (item) got_a.push_back(*item);
        a_open = item.has_value();
      } else {
        std::optional<int> item = std::get<1>(std::move(first));
        if (item) got_b.push_back(*item);
        b_open = item.has_value();
      }
    }
    for (std::optional<int> item; a_open && (item = co_await rx_a.recv());) got_a.push_back(*item);
    for (std::optional<int> item; b_open && (item = co_await rx_b.recv());) got_b.push_back(*item);
    // Both sides won often: both shapes of the race came up.
    EXPECT_GT(wins[0], kItems / 3);
    EXPECT_GT(wins[1], kItems / 3);
  }());
  std::vector<int> every(kItems);
  std::iota(every.begin(), every.end(), 0);
  EXPECT_EQ(got_a.size(), every.size());
  EXPECT_EQ(got_b.size(), every.size());
  EXPECT_TRUE(got_a == every) << "the first channel lost or reordered items";
  EXPECT_TRUE(got_b == every) << "the second channel lost or reordered items";
}

TEST(Channel, ABoundedSenderWaitsForRoomAndStopsWhenTheReceiverGoes) {
  auto [tx, rx] = bounded_channel<int>(2);
  std::atomic<int> sent = 0;
  std::atomic<bool> refused = false;
  std::thread producer([&sent, &refused](Sender<int> tx) {
    for (int i = 0; tx.send_waiting(i); ++i) ++sent;
    refused = true;
  }, std::move(tx));
  auto wait_for = [&sent](int n) {
    for (int i = 0; i < 5000 && sent < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return sent.load();
  };
  ASSERT_EQ(wait_for(2), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sent, 2) << "the sender went past a full channel";
  EXPECT_EQ(rx.try_recv(), 0);
  EXPECT_EQ(wait_for(3), 3);
  // Nobody reads any more: dropping the receiver must free the waiting sender.
  { auto gone = std::move(rx); }
  producer.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(sent, 3);
}

}  // namespace
}  // namespace orvel::async

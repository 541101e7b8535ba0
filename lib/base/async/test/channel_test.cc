#include "lib/base/async/channel.h"

#include <atomic>
#include <chrono>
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
    while (auto item = co_await rx.recv()) got.push_back(*item);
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
    EXPECT_EQ(co_await rx.recv(), 1);
    EXPECT_EQ(co_await rx.recv(), 2);
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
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
    closed = !(co_await rx.recv()).has_value();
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
    EXPECT_EQ(co_await rx.recv(), 5);
  }());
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

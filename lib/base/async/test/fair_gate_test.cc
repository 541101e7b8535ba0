#include "lib/base/async/fair_gate.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/async/cancellation_token.h"
#include "lib/base/async/fair_turn.h"
#include "lib/base/async/test/async_test_support.h"

namespace orvel::async {
namespace {

using namespace testing;

/// What the tasks and threads of a test did, in order.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  bool has(const std::string& entry) const {
    std::lock_guard lock(mu_);
    return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

/// Waits for `entry` with the runtime free meanwhile; the bound only
/// catches a hang.
asio::awaitable<void> until_logged(const Log& log, const std::string& entry) {
  auto executor = co_await asio::this_coro::executor;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!log.has(entry) && std::chrono::steady_clock::now() < give_up) {
    asio::steady_timer timer(executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
  EXPECT_TRUE(log.has(entry)) << entry;
}

/// Takes a turn of `queue`, logs `name`, and holds the turn until
/// `release` (if given) is logged.
asio::awaitable<void> take_turn(FairGate::Queue queue, std::string name, Log& log, std::string release = {}) {
  Result<Turn> turn = co_await acquire_turn(queue);
  EXPECT_TRUE(turn.ok());
  log.add(name);
  if (!release.empty()) co_await until_logged(log, release);
  co_await yield_turns(1);
}

TEST(FairGate, OwnersAreServedInTurnAndEachOwnersWorkInItsOrder) {
  auto runtime = make_runtime();
  Log log;
  runtime->run([&]() -> asio::awaitable<void> {
    FairGate gate(1, 8);
    std::optional<Turn> held = gate.queue().try_acquire();
    EXPECT_TRUE(held);
    const FairGate::Queue a = gate.queue(), b = gate.queue(), c = gate.queue();
    // One owner asks three times before the others ask once.
    for (const char* name : {"a1", "a2", "a3"}) runtime->spawn(take_turn(a, name, log));
    runtime->spawn(take_turn(b, "b1", log));
    runtime->spawn(take_turn(c, "c1", log));
    co_await yield_turns();
    EXPECT_FALSE(gate.queue().try_acquire()) << "a newcomer may not pass those who wait";
    held.reset();
    co_await until_logged(log, "a3");
    co_await yield_turns();
    EXPECT_EQ(gate.available_permits(), 1u);
  }());
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"a1", "b1", "c1", "a2", "a3"}));
}

// Work on a blocking thread that holds a turn, against a task of another
// owner that waits for the gate's one permit.
struct ParkedCase {
  const char* name;
  /// What the holder's thread does at its pause.
  std::function<void()> pause;
  /// What happens once the waiter holds the permit: nothing, the holder's
  /// task lets its turn go, or the gate closes.
  std::function<void(std::optional<Turn>&, const FairGate&)> meanwhile;
  /// Whether the work goes on while the waiter still holds the permit.
  bool goes_on_first;
};

TEST(FairGate, WorkThatYieldsWaitsForTheOthersAndGoesOnWhenItsTurnIsLetGo) {
  const ParkedCase cases[] = {
      {"yield", [] { yield_turn(); }, [](auto&, const FairGate&) {}, false},
      {"aside then yield",
       [] {
         set_turn_aside();
         yield_turn();
       },
       [](auto&, const FairGate&) {}, false},
      {"turn let go", [] { yield_turn(); }, [](auto& held, const FairGate&) { held.reset(); }, true},
      {"gate closed", [] { yield_turn(); }, [](auto&, const FairGate& gate) { gate.close(); }, true},
  };
  for (const ParkedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = make_runtime();
    Log log;
    runtime->run([&]() -> asio::awaitable<void> {
      FairGate gate(1, 8);
      std::optional<Turn> held = gate.queue().try_acquire();
      EXPECT_TRUE(held);
      runtime->spawn(take_turn(gate.queue(), "b", log, "b done"));
      co_await yield_turns();
      std::thread worker([&, turn = held->share()] {
        TurnOnThread on(turn);
        log.add("paused");
        c.pause();
        log.add("went on");
      });
      co_await until_logged(log, "b");
      c.meanwhile(held, gate);
      if (c.goes_on_first) co_await until_logged(log, "went on");
      log.add("b done");
      co_await until_logged(log, "went on");
      worker.join();
    }());
    const std::vector<std::string> want = c.goes_on_first
                                              ? std::vector<std::string>{"paused", "b", "went on", "b done"}
                                              : std::vector<std::string>{"paused", "b", "b done", "went on"};
    EXPECT_EQ(log.entries(), want);
  }
}

TEST(FairGate, WorkKeepsItsTurnWhenNobodyElseWaitsOrTooManyStandAside) {
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    FairGate gate(1, 0);
    std::optional<Turn> held = gate.queue().try_acquire();
    EXPECT_TRUE(held);
    {
      TurnOnThread on(held->share());
      yield_turn();  // nobody waits: nothing to wait for
    }
    Log log;
    runtime->spawn(take_turn(gate.queue(), "b", log));
    co_await yield_turns();
    {
      TurnOnThread on(held->share());
      yield_turn();  // no room to stand aside: the work keeps its worker
    }
    EXPECT_FALSE(log.has("b"));
    held.reset();
    co_await until_logged(log, "b");
  }());
}

asio::awaitable<void> turn_unless_into(FairGate::Queue queue, CancellationToken token,
                                       std::optional<std::optional<Result<Turn>>>& out) {
  out = co_await acquire_turn_unless(queue, token);
}

// A run's cancel ends its wait for a worker with no exception; its queue
// leaves the rotation, and the worker goes to the owner behind it.
TEST(FairGate, ATokenEndsTheWaitAndTheRotationGoesOnWithoutIt) {
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    FairGate gate(1, 0);
    std::optional<Turn> held = gate.queue().try_acquire();
    CancellationToken token;
    std::optional<std::optional<Result<Turn>>> stopped;
    Log log;
    runtime->spawn(turn_unless_into(gate.queue(), token, stopped));
    runtime->spawn(take_turn(gate.queue(), "behind", log));
    co_await yield_turns();
    token.cancel();
    co_await yield_turns();
    EXPECT_TRUE(stopped && !*stopped);
    EXPECT_FALSE(log.has("behind"));
    held.reset();
    co_await until_logged(log, "behind");
    co_await yield_turns();
    EXPECT_EQ(gate.available_permits(), 1u);
  }());
}

}  // namespace
}  // namespace orvel::async

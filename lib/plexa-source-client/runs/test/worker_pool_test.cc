#include "lib/plexa-source-client/runs/worker_pool.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/async/test/async_test_support.h"
#include "lib/plexa-source-client/git/git_allocation_cap.h"

namespace orvel::source_client {
namespace {

using async::testing::make_runtime;
using async::testing::yield_turns;
namespace asio = boost::asio;

struct Counts {
  std::size_t workers, per_run;
  bool operator==(const Counts&) const = default;
};

Counts counts(const SourceClientConfig& c) { return {c.workers, c.workers_per_run}; }

TEST(SourceClientConfig, WorkerCountsFollowTheMachine) {
  struct Case {
    std::optional<std::size_t> cpus;
    Counts want;
  };
  const Case cases[] = {
      {1, {2, 1}}, {2, {2, 1}}, {3, {3, 1}}, {6, {6, 3}}, {16, {8, 4}}, {std::nullopt, {4, 2}},
  };
  for (const Case& c : cases) {
    SourceClientConfig config = client_config_for_parallelism(c.cpus);
    EXPECT_EQ(counts(config), c.want) << (c.cpus ? *c.cpus : 0);
    normalize_worker_counts(config);
    EXPECT_EQ(counts(config), c.want) << "defaults are already normal";
  }
  const SourceClientConfig d = default_client_config();
  EXPECT_GE(d.workers, 2u);
  EXPECT_LE(d.workers, 8u);
  EXPECT_EQ(d.client_version, "0.1.0");
  EXPECT_EQ(d.max_readable_file_bytes, 33554432u);
  EXPECT_EQ(d.max_digest_entries, 100000u);
  ASSERT_TRUE(available_parallelism().has_value());
  EXPECT_GE(*available_parallelism(), 1u);
}

TEST(SourceClientConfig, NormalizationIsIdempotentAndKeepsAWorkerFree) {
  struct Case {
    Counts given, want;
  };
  const Case cases[] = {
      {{0, 0}, {1, 1}},
      {{6, 9}, {6, 5}},
      {{1, 5}, {1, 1}},
      {{2, 2}, {2, 1}},
      {{8, 4}, {8, 4}},
  };
  for (const Case& c : cases) {
    SourceClientConfig config;
    config.workers = c.given.workers;
    config.workers_per_run = c.given.per_run;
    normalize_worker_counts(config);
    EXPECT_EQ(counts(config), c.want) << c.given.workers << "/" << c.given.per_run;
    normalize_worker_counts(config);
    EXPECT_EQ(counts(config), c.want);
  }
}

TEST(SourceClientConfig, AJobBudgetIsCappedFieldByField) {
  plexa::source::SourceToolBudgetV1 job;
  job.max_returned_bytes = 50000000;
  job.max_single_read_bytes = 1000;
  job.max_tool_calls = 10;
  job.max_results_per_call = 4000000000u;
  job.max_client_wall_clock_seconds = 3600;
  const auto b = capped_budget(job, default_client_config());
  EXPECT_EQ(b.max_returned_bytes, 8388608u);
  EXPECT_EQ(b.max_single_read_bytes, 1000u);
  EXPECT_EQ(b.max_tool_calls, 10u);
  EXPECT_EQ(b.max_results_per_call, 100u);
  EXPECT_EQ(b.max_client_wall_clock_seconds, 900u);
}

TEST(WorkerPool, GatesHaveTheNormalizedCountsAndLanesShareOnlyTheWorkerGate) {
  SourceClientConfig config;
  config.workers = 6;
  config.workers_per_run = 9;
  config.max_readable_file_bytes = 77;
  auto pool = new_worker_pool(config, os_source_ports());
  EXPECT_EQ(pool->worker_gate.available_permits(), 6u);
  EXPECT_EQ(pool->per_run, 5u);
  EXPECT_EQ(pool->max_readable_file_bytes, 77u);

  WorkerLane a = worker_lane(*pool);
  WorkerLane b = worker_lane(*pool);
  auto held = a.worker_queue.try_acquire();
  auto run_permit = a.per_run_gate.try_acquire();
  ASSERT_TRUE(held && run_permit);
  EXPECT_EQ(pool->worker_gate.available_permits(), 5u);
  EXPECT_TRUE(b.worker_queue.try_acquire());
  EXPECT_EQ(a.per_run_gate.available_permits(), 4u);
  EXPECT_EQ(b.per_run_gate.available_permits(), 5u);
}

RunState run_named(std::string id) { return RunState{std::move(id), async::CancellationToken()}; }

/// A call of `entry`'s run that looks into object directories `looks`
/// times once `go` is set, as a call over many alternates does; then logs
/// `name`.
asio::awaitable<void> looking_call(RunEntry entry, std::string name, int looks, const std::atomic<bool>& go,
                                   std::vector<std::string>& ended) {
  Result<async::Turn> turn = co_await async::acquire_turn(entry.worker_queue);
  EXPECT_TRUE(turn.ok());
  auto work = on_turn(*turn, [looks, &go] {
    while (!go) std::this_thread::yield();
    const GitUnpackBudget budget(UINT64_MAX, 64);
    for (int i = 0; i < looks; ++i) EXPECT_TRUE(charge_git_object_look());
  });
  co_await async::spawn_blocking(std::move(work));
  ended.push_back(std::move(name));
}

// One worker; one job asks for three costly calls before another asks for
// a cheap one. The cheap one is not queued behind all three, nor behind
// the whole of the first: the costly call gives its worker away once it
// has spent a part of its budget. The first job's calls keep their order.
TEST(WorkerPool, AJobsCheapCallIsNotQueuedBehindAnotherJobsCostlyCalls) {
  SourceClientConfig config;
  config.workers = 1;
  auto pool = new_worker_pool(config, os_source_ports());
  register_run(*pool, run_named("costly"));
  register_run(*pool, run_named("cheap"));
  const RunEntry costly = *lookup_run(*pool, "costly");
  const RunEntry cheap = *lookup_run(*pool, "cheap");
  std::atomic<bool> go{false};
  std::vector<std::string> ended;
  auto runtime = make_runtime();
  runtime->run([&]() -> asio::awaitable<void> {
    for (const char* name : {"costly 1", "costly 2", "costly 3"})
      runtime->spawn(looking_call(costly, name, 64, go, ended));
    runtime->spawn(looking_call(cheap, "cheap", 1, go, ended));
    co_await yield_turns();
    go = true;
    auto executor = co_await asio::this_coro::executor;
    // The bound only catches a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ended.size() < 4 && std::chrono::steady_clock::now() < give_up) {
      asio::steady_timer timer(executor, std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }());
  EXPECT_EQ(ended, (std::vector<std::string>{"cheap", "costly 1", "costly 2", "costly 3"}));
  EXPECT_EQ(pool->worker_gate.available_permits(), 1u);
}

TEST(RunRegistry, ALaterRunUnderTheSameIdReplacesTheEarlierOneUntilItsOwnFinish) {
  auto pool = new_worker_pool(default_client_config(), os_source_ports());
  auto first = register_run(*pool, run_named("job"));
  auto second = register_run(*pool, run_named("job"));
  auto other = register_run(*pool, run_named("other"));
  EXPECT_EQ(registered_run_count(*pool), 2u);
  EXPECT_EQ(lookup_run(*pool, "job")->run, second);

  cancel_run(*pool, "job");
  EXPECT_FALSE(first->cancel.is_cancelled());
  EXPECT_TRUE(second->cancel.is_cancelled());
  EXPECT_FALSE(other->cancel.is_cancelled());
  cancel_run(*pool, "never");  // nothing happens
  EXPECT_EQ(registered_run_count(*pool), 2u);  // cancelled runs stay counted

  // The first job ends: the second job's entry stays.
  EXPECT_EQ(finish_run(*pool, "job", first), nullptr);
  EXPECT_EQ(lookup_run(*pool, "job")->run, second);
  EXPECT_EQ(finish_run(*pool, "job", second), second);
  EXPECT_EQ(finish_run(*pool, "job", second), nullptr);
  EXPECT_FALSE(lookup_run(*pool, "job").has_value());
  cancel_run(*pool, "job");  // finished: nothing happens
  EXPECT_EQ(registered_run_count(*pool), 1u);

  cancel_all_runs(*pool);
  EXPECT_TRUE(other->cancel.is_cancelled());
  EXPECT_EQ(registered_run_count(*pool), 1u);
}

TEST(RunRegistry, HoldsUnderConcurrentUse) {
  auto pool = new_worker_pool(default_client_config(), os_source_ports());
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> lost{0};
  // Cancellers and readers race the jobs throughout.
  std::thread canceller([&] {
    while (!stop) {
      cancel_all_runs(*pool);
      cancel_run(*pool, "shared");
      (void)registered_run_count(*pool);
      if (auto e = lookup_run(*pool, "shared")) (void)e->run->run_id.size();
    }
  });
  std::vector<std::thread> jobs;
  for (int t = 0; t < kThreads; ++t) {
    jobs.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each job finishes its own entry; all of them also share one id.
        const std::string own = "job-" + std::to_string(t) + "-" + std::to_string(i);
        auto mine = register_run(*pool, run_named(own));
        auto shared = register_run(*pool, run_named("shared"));
        if (finish_run(*pool, own, mine) != mine) ++lost;
        auto finished = finish_run(*pool, "shared", shared);
        // Only the registration that is current may be finished.
        if (finished != nullptr && finished != shared) ++lost;
      }
    });
  }
  for (auto& j : jobs) j.join();
  stop = true;
  canceller.join();
  EXPECT_EQ(lost.load(), 0);
  // The last registration under "shared" was replaced by nobody, so its
  // own finish removed it; every other entry was finished by its job.
  EXPECT_EQ(registered_run_count(*pool), 0u);
}

}  // namespace
}  // namespace orvel::source_client

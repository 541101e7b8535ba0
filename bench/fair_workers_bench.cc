// Whether one job's cheap calls wait for the whole of other jobs' costly
// ones on the source workers. Hostile jobs, each searching a repository
// whose files lie in the last of its 32,768 alternate object directories
// (every such search ends at its look budget), are
// dispatched at once with one ordinary job of two searches of an ordinary
// repository, dispatched last. The calls pass the workers' gate as the
// calls of a `tamsy connect` session do: their run's per-run permit, then
// a turn in the run's own queue of the worker gate. Prints when each job
// was answered, from the dispatch, and what each kind of call costs alone;
// then how long after a stop (every run cancelled, as Ctrl-C does) the
// hostile calls in flight still run.
//
//   taskset -c 0 build-bench/bench/fair_workers_bench [hostile jobs] [searches each] [fifo]
//
// On one core the session has two workers, as here. The default is 8 jobs
// of 2 searches each. With `fifo` every job waits in one queue, first come
// first served, as calls waited before jobs took the workers in turn.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bench/git_bench_repositories.h"
#include "bench/pinned_git_run.h"
#include "bench/source_bench.h"
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/base/async/runtime.h"
#include "lib/plexa-source-client/runs/worker_pool.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace {

using namespace orvel::source_client;
namespace ps = orvel::plexa::source;
namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

constexpr int kLenders = 32767;
constexpr int kOrdinaryFiles = 20000;

testing::TempTree& scratch() {
  static testing::TempTree tree;
  return tree;
}

/// One job's source, pinned, and its searches.
struct JobSource {
  orvel::bench::PinnedGitRun run;
  std::string query;
  /// The run's.
  orvel::async::CancellationToken cancel;

  JobSource(const std::filesystem::path& repo, std::string searched)
      : run(repo, PinOptions{}, 10), query(std::move(searched)) {}

  /// One search: "a result" or the refusal's message.
  std::string search() {
    ReadLedger ledger;
    ToolCallContext context = run.context(ledger);
    context.cancelled = [token = cancel] { return token.is_cancelled(); };
    ps::SourceToolCallV1 call;
    call.call_id = "call-1";
    call.source_id = "src-1";
    call.revision_id = "rev-1";
    call.arguments = ps::SourceSearchArgumentsV1{query, std::nullopt, 10};
    call.evidence_ids = run.evidence_ids;
    const ToolOutcome out = dispatch_tool_call(context, call);
    return out ? "a result" : out.error().error.message;
  }
};

double since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

struct Job {
  std::unique_ptr<JobSource> source;
  std::optional<RunEntry> entry;
  int searches = 0;
  Steady::time_point dispatched;
  double answered = 0;
  std::string last_answer;
};

// The job's searches one after another, each admitted as a session's call,
// until its run is cancelled.
asio::awaitable<void> run_job(Job* job) {
  for (int i = 0; i < job->searches && !job->source->cancel.is_cancelled(); ++i) {
    orvel::Result<orvel::async::Permit> per_run = co_await job->entry->per_run_gate.acquire();
    orvel::Result<orvel::async::Turn> turn = co_await orvel::async::acquire_turn(job->entry->worker_queue);
    if (!per_run || !turn) std::abort();
    auto work = on_turn(*turn, [job] { return job->source->search(); });
    job->last_answer = co_await orvel::async::spawn_blocking(std::move(work));
  }
  job->answered = since(job->dispatched);
}

}  // namespace

int main(int argc, char** argv) {
  const int hostile_jobs = argc > 1 ? std::atoi(argv[1]) : 8;
  const int searches_each = argc > 2 ? std::atoi(argv[2]) : 2;
  const bool one_queue = argc > 3 && std::string_view(argv[3]) == "fifo";
  const std::filesystem::path hostile = scratch().path("hostile");
  const std::filesystem::path ordinary = scratch().path("ordinary");
  const std::filesystem::path home = scratch().path("home");
  orvel::bench::make_hostile(hostile, scratch().path("holder"),
                             orvel::bench::empty_object_directories(scratch().path("lenders"), kLenders), home);
  orvel::bench::make_wide(ordinary, home, kOrdinaryFiles);

  for (const auto& [name, repo, query] : {std::tuple{"hostile", hostile, "twelve"},
                                          std::tuple{"ordinary", ordinary, "needle"}}) {
    JobSource alone(repo, query);
    const auto start = Steady::now();
    const std::string answer = orvel::bench::on_pool([&] { return alone.search(); });
    std::printf("one %-8s search alone: %6.2f s  (%s)\n", name, since(start), answer.c_str());
  }

  // The counts of a machine of one processor: two workers, one a run.
  auto pool = new_worker_pool(client_config_for_parallelism(1), os_source_ports());
  const orvel::async::FairGate::Queue shared = pool->worker_gate.queue();
  // `count` jobs of `searches` searches of `repo`, registered as runs.
  auto make_jobs = [&](std::vector<std::unique_ptr<Job>>& jobs, const std::string& prefix, int count, int searches,
                       const std::filesystem::path& repo, const char* query) {
    for (int i = 0; i < count; ++i) {
      auto job = std::make_unique<Job>();
      job->source = std::make_unique<JobSource>(repo, query);
      const std::string id = prefix + std::to_string(i);
      job->source->cancel = register_run(*pool, RunState(id, orvel::async::CancellationToken()))->cancel;
      job->entry = lookup_run(*pool, id);
      if (one_queue) job->entry->worker_queue = shared;
      job->searches = searches;
      jobs.push_back(std::move(job));
    }
  };
  // Dispatches `jobs` in their order and waits until all are answered;
  // with `stop_after`, cancels every run that long after the dispatch.
  auto drive = [&](std::vector<std::unique_ptr<Job>>& jobs, std::optional<double> stop_after) {
    auto runtime = orvel::async::Runtime::create();
    if (!runtime) std::abort();
    (*runtime)->run([&]() -> asio::awaitable<void> {
      const auto dispatched = Steady::now();
      for (auto& job : jobs) {
        job->dispatched = dispatched;
        (*runtime)->spawn(run_job(job.get()));
      }
      auto executor = co_await asio::this_coro::executor;
      for (;;) {
        if (stop_after && since(dispatched) >= *stop_after) {
          cancel_all_runs(*pool);
          stop_after.reset();
        }
        bool all_answered = true;
        for (const auto& job : jobs) all_answered = all_answered && job->answered > 0;
        if (all_answered) break;
        asio::steady_timer tick(executor, std::chrono::milliseconds(1));
        co_await tick.async_wait(asio::use_awaitable);
      }
    }());
  };

  std::vector<std::unique_ptr<Job>> jobs;
  make_jobs(jobs, "hostile-", hostile_jobs, searches_each, hostile, "twelve");
  make_jobs(jobs, "ordinary-", 1, 2, ordinary, "needle");
  drive(jobs, std::nullopt);
  double first_hostile = 1e300, last_hostile = 0;
  for (int i = 0; i < hostile_jobs; ++i) {
    first_hostile = std::min(first_hostile, jobs[i]->answered);
    last_hostile = std::max(last_hostile, jobs[i]->answered);
  }
  std::printf("%d hostile jobs of %d searches (%s) and an ordinary job of 2 searches, two workers, %s:\n",
              hostile_jobs, searches_each, hostile_jobs > 0 ? jobs[0]->last_answer.c_str() : "none",
              one_queue ? "one queue" : "jobs in turn");
  std::printf("  ordinary job answered after %7.2f s\n", jobs.back()->answered);
  std::printf("  hostile jobs answered after %7.2f s (first) to %7.2f s (last)\n", first_hostile, last_hostile);
  std::printf("  ordinary / last hostile:     %7.2f\n", jobs.back()->answered / last_hostile);

  // A stop while every hostile job has a call in flight, as Ctrl-C or the
  // host's close cancels every run.
  constexpr double kStopAfter = 2.0;
  std::vector<std::unique_ptr<Job>> stopped;
  make_jobs(stopped, "stopped-", hostile_jobs, searches_each, hostile, "twelve");
  drive(stopped, kStopAfter);
  double last_call = 0;
  for (const auto& job : stopped) last_call = std::max(last_call, job->answered);
  std::printf("a stop %.1f s into %d hostile jobs: every call ended %.3f s after it\n", kStopAfter, hostile_jobs,
              last_call - kStopAfter);
}

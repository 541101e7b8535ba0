// What serving many Git sources at once costs the process's memory: 80
// repositories, each read by two jobs (160 in all), every job pinning its
// repository and keeping its pin while the calls of a short run (a search
// that reads every file, a read, a listing) are made, in turn, by the
// workers of a session: two by default, as on one core (a session has two
// to eight). It prints the resident memory while every job is live, the
// process's peak, and what stays resident once every job has ended and its
// pin is gone.
//
// Then what a call costs as the sources outnumber 16, the repositories
// whose memory the process once kept at most: 17, 40 and 100 sources
// (40 at most of those slow to open), two jobs each, whose calls two workers make in turn, as a
// session's jobs visit their sources; the same work per source at every
// count. Once on ordinary repositories (5,000 files, 300 commits: a search,
// a history, a diff and a read), once on repositories slow to open (32,767
// alternate object directories each) with cheap reads. Each row prints the
// mean processor time of a call (the process's own and the system's for
// it, which a busy machine changes less than the wall time), the best of
// three cycles in which every job makes each of its calls once, beside the
// same with 16 sources timed in turn with it, and their ratio.
//
//   git_sources_memory_bench [--memory-only [WORKERS] | --cost-only]
//
// Each repository's 48 files are stored as changes of 600 KiB bases, so
// that reading them fills the cache of delta bases libgit2 keeps for each
// pack, as reading a real history does.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/git_bench_repositories.h"
#include "bench/pinned_git_run.h"
#include "bench/source_bench.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace {

using namespace orvel::source_client;
namespace ps = orvel::plexa::source;
namespace pw = orvel::source_client::testing;

constexpr int kSources = 80;
constexpr int kJobsPerSource = 2;
constexpr int kFiles = 48;
constexpr std::size_t kBaseBytes = 600u << 10;

testing::TempTree& scratch() {
  static testing::TempTree tree;
  return tree;
}

/// A field of /proc/self/status, in MiB.
long status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10) / 1024;
  return -1;
}

long heap_in_use_mib() { return static_cast<long>(mallinfo2().uordblks >> 20); }

/// Resident memory now: in all, of the heap and other anonymous memory,
/// and of mapped files (packs and their indexes), and the heap in use.
std::string resident() {
  return std::to_string(status_mib("VmRSS")) + " MiB (anonymous " + std::to_string(status_mib("RssAnon")) +
         ", files " + std::to_string(status_mib("RssFile")) + ", heap in use " + std::to_string(heap_in_use_mib()) +
         ")";
}

void call(orvel::bench::PinnedGitRun& run, const char* name, ps::SourceToolArgumentsV1 arguments) {
  ReadLedger ledger;
  ToolCallContext context = run.context(ledger);
  ps::SourceToolCallV1 tool_call;
  tool_call.call_id = name;
  tool_call.source_id = "src-1";
  tool_call.revision_id = "rev-1";
  tool_call.arguments = std::move(arguments);
  tool_call.evidence_ids = run.evidence_ids;
  const ToolOutcome out = dispatch_tool_call(context, tool_call);
  if (!out) {
    std::fprintf(stderr, "%s: %s\n", name, out.error().error.message.c_str());
    std::abort();
  }
}

std::filesystem::path home() { return scratch().path("home"); }

/// `total` pieces of work, `one(0)` to `one(total - 1)`, taken in order by
/// `workers` threads.
template <class F>
void on_workers(int workers, std::size_t total, F one) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < total;) one(i);
    });
  for (std::thread& thread : threads) thread.join();
}

void memory_figures(const pw::PackWriter& pack, const std::string& head, int workers) {
  const std::vector<std::filesystem::path> repos =
      orvel::bench::plant_repositories(pack, head, home(), scratch().path("repo-").string(), kSources);
  const std::string before = resident();

  // Every job pins first, as a session's jobs dispatched at once do, and
  // keeps its pin until every job has made its calls.
  std::vector<std::unique_ptr<orvel::bench::PinnedGitRun>> runs(kSources * kJobsPerSource);
  PinOptions options;
  options.capture_uncommitted = false;
  on_workers(workers, runs.size(), [&](std::size_t i) {
    runs[i] = std::make_unique<orvel::bench::PinnedGitRun>(repos[i / kJobsPerSource], options, 100);
  });
  on_workers(workers, runs.size() * 3, [&](std::size_t i) {
    orvel::bench::PinnedGitRun& run = *runs[i % runs.size()];
    switch (i / runs.size()) {
      case 0:
        return call(run, "search", ps::SourceSearchArgumentsV1{"needle", std::nullopt, 100});
      case 1:
        return call(run, "read", ps::SourceReadArgumentsV1{"f00.txt", std::nullopt, std::nullopt});
      default:
        return call(run, "list", ps::SourceListArgumentsV1{std::nullopt, 1, 100});
    }
  });
  const std::string live = resident();
  runs.clear();
  std::printf("%d Git sources, %d jobs at once, their calls made by %d workers\n", kSources,
              kSources * kJobsPerSource, workers);
  std::printf("%-32s %s\n", "resident before the jobs", before.c_str());
  std::printf("%-32s %s\n", "resident with every job live", live.c_str());
  std::printf("%-32s %ld MiB\n", "peak resident", status_mib("VmHWM"));
  std::printf("%-32s %s\n", "resident after every job ended", resident().c_str());
}

/// One call of a job, by its turn.
using TurnCall = void (*)(orvel::bench::PinnedGitRun&, std::size_t turn);

void ordinary_call(orvel::bench::PinnedGitRun& run, std::size_t turn) {
  switch (turn % 4) {
    case 0:
      return call(run, "search", ps::SourceSearchArgumentsV1{"changed in version 17\\b", std::nullopt, 100});
    case 1:
      return call(run, "history", ps::GitHistoryArgumentsV1{"src/busy.c", 100});
    case 2:
      return call(run, "diff", ps::GitDiffArgumentsV1{"main~299", std::nullopt, std::nullopt, false, 100});
    default:
      return call(run, "read", ps::SourceReadArgumentsV1{"src/dir7/file7.c", std::nullopt, std::nullopt});
  }
}

void cheap_call(orvel::bench::PinnedGitRun& run, std::size_t turn) {
  if (turn % 2 == 0) return call(run, "read", ps::SourceReadArgumentsV1{"f07.txt", std::nullopt, std::nullopt});
  call(run, "list", ps::SourceListArgumentsV1{std::nullopt, 1, 100});
}

/// The processor time the process has used, its own and the system's for
/// it: what a call costs, whatever else the machine runs meanwhile.
double cpu_seconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The jobs of the first `sources` of some repositories, `kJobsPerSource`
/// each, whose calls two workers make in turn, `turns` calls a job (each
/// of its kinds once).
class Jobs {
 public:
  Jobs(const std::vector<std::filesystem::path>& repos, std::size_t sources, std::size_t turns, TurnCall one)
      : turns_(turns), one_(one) {
    PinOptions options;
    options.capture_uncommitted = false;
    for (std::size_t i = 0; i < sources * kJobsPerSource; ++i)
      runs_.push_back(std::make_unique<orvel::bench::PinnedGitRun>(repos[i / kJobsPerSource], options, 100));
  }

  /// One call a job, untimed: the repositories are counted again after
  /// other jobs' calls.
  void warm() { calls(runs_.size()); }

  /// The mean processor time of a call, in milliseconds, of every job
  /// making each of its calls once.
  double cost() {
    const double start = cpu_seconds();
    calls(runs_.size() * turns_);
    return (cpu_seconds() - start) * 1000 / static_cast<double>(runs_.size() * turns_);
  }

 private:
  void calls(std::size_t total) {
    on_workers(2, total, [&](std::size_t i) { one_(*runs_[i % runs_.size()], i / runs_.size()); });
  }

  std::size_t turns_;
  TurnCall one_;
  std::vector<std::unique_ptr<orvel::bench::PinnedGitRun>> runs_;
};

void cost_figures(const pw::PackWriter& pack, const std::string& head) {
  const std::string alternates = orvel::bench::empty_object_directories(scratch().path("lenders"), 32767);
  struct Kind {
    const char* name;
    std::vector<std::filesystem::path> repos;
    /// Source counts past 16.
    std::vector<std::size_t> counts;
    std::size_t turns;
    TurnCall one;
  };
  // Each pin of a repository of 32,767 alternates takes a second or two to
  // open, so that kind stops at 40 sources.
  const Kind kinds[] = {
      {"ordinary",
       orvel::bench::copies_of(orvel::bench::make_history(scratch().path("history"), home(), 5000, 300), home(),
                               scratch().path("ordinary-").string(), 100),
       {17, 40, 100},
       4,
       ordinary_call},
      {"32,767 alternates",
       orvel::bench::plant_repositories(pack, head, home(), scratch().path("slow-").string(), 40, alternates),
       {17, 40},
       2,
       cheap_call},
  };
  // Each count is timed in turn with 16 sources, each side warmed first,
  // the best of three of each: a machine that other work slows slows both.
  constexpr int kCycles = 3;
  std::printf("\n%-20s %8s %14s %14s %10s\n", "repositories", "sources", "cpu ms a call", "with 16", "ratio");
  for (const Kind& kind : kinds) {
    Jobs sixteen(kind.repos, 16, kind.turns, kind.one);
    for (const std::size_t count : kind.counts) {
      Jobs jobs(kind.repos, count, kind.turns, kind.one);
      double best = std::numeric_limits<double>::max();
      double best_sixteen = best;
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        sixteen.warm();
        best_sixteen = std::min(best_sixteen, sixteen.cost());
        jobs.warm();
        best = std::min(best, jobs.cost());
      }
      std::printf("%-20s %8zu %14.2f %14.2f %9.2fx\n", kind.name, count, best, best_sixteen, best / best_sixteen);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view only = argc > 1 ? argv[1] : "";
  const int workers = argc > 2 ? std::atoi(argv[2]) : 2;
  const auto [pack, head] = orvel::bench::files_on_bases(kFiles, kBaseBytes);
  if (only != "--cost-only") memory_figures(pack, head, workers);
  if (only != "--memory-only") cost_figures(pack, head);
  return 0;
}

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

#include "bench/pinned_git_run.h"
#include "bench/source_bench.h"
#include "lib/plexa-source-client/test/support/pack_writer.h"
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

/// A pack of `kFiles` files, each a change of a base of its own, and its
/// commit (raw id).
std::pair<pw::PackWriter, std::string> files_on_bases() {
  pw::PackWriter pack;
  std::string tree;
  for (int i = 0; i < kFiles; ++i) {
    std::string base;
    for (int line = 0; base.size() < kBaseBytes; ++line)
      base += "line " + std::to_string(line) + " of file " + std::to_string(i) + "\n";
    std::string base_id(20, '\1');
    base_id[0] = static_cast<char>(i);
    const std::size_t at = pack.add_whole(pw::PackType::Blob, base, base_id);
    const std::string added = "needle " + std::to_string(i) + "\n";
    const std::string file = base.substr(0, 1024) + added;
    const std::string id = pw::git_object_id("blob", file);
    pack.add_delta(at, pw::delta_header(base.size(), file.size()) + pw::delta_copy(0, 1024) + pw::delta_insert(added),
                   id);
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    tree += pw::raw_tree_entry("100644", name, id);
  }
  const std::string tree_id = pw::git_object_id("tree", tree);
  pack.add_whole(pw::PackType::Tree, tree, tree_id);
  const std::string commit = pw::commit_object(pw::hex_of(tree_id), "", "c");
  const std::string commit_id = pw::git_object_id("commit", commit);
  pack.add_whole(pw::PackType::Commit, commit, commit_id);
  return {std::move(pack), commit_id};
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

/// 5,000 files in the first of 300 commits, two changed in each commit and
/// a busy one in every third, in one pack of deltas: the repository every
/// ordinary source is a copy of.
std::filesystem::path make_history() {
  const std::filesystem::path repo = scratch().path("history");
  std::filesystem::create_directories(repo);
  orvel::bench::run_git(repo, scratch().path("home"), {"init", "-q", "-b", "main", "."});
  const auto text = [](unsigned file, unsigned version) {
    std::string lines;
    for (unsigned line = 0; line < 30; ++line) {
      lines += "line " + std::to_string(line) + " of file " + std::to_string(file);
      if ((line + version) % 11 == 0) lines += " changed in version " + std::to_string(version);
      lines += "\n";
    }
    return lines;
  };
  const auto blob = [](std::string& stream, const std::string& path, const std::string& bytes) {
    stream += "M 100644 inline " + path + "\ndata " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
  };
  constexpr unsigned kHistoryFiles = 5000;
  std::string stream;
  std::uint32_t random = 12345;
  for (unsigned commit = 0; commit < 300; ++commit) {
    const std::string when = std::to_string(1600000000 + commit * 60) + " +0000\n";
    stream += "commit refs/heads/main\nauthor A <a@example.com> " + when + "committer A <a@example.com> " + when +
              "data 6\nchange\n";
    if (commit == 0)
      for (unsigned file = 0; file < kHistoryFiles; ++file)
        blob(stream, "src/dir" + std::to_string(file % 50) + "/file" + std::to_string(file) + ".c", text(file, 0));
    for (int n = 0; n < 2; ++n) {
      random = random * 1103515245u + 12345u;
      const unsigned file = (random >> 8) % kHistoryFiles;
      blob(stream, "src/dir" + std::to_string(file % 50) + "/file" + std::to_string(file) + ".c", text(file, commit + 1));
    }
    if (commit % 3 == 0) blob(stream, "src/busy.c", text(99999, commit));
    stream += "\n";
  }
  orvel::bench::run_git(repo, scratch().path("home"), {"fast-import", "--quiet"}, stream);
  // Packed as `git gc` packs a repository: the newest versions whole.
  orvel::bench::run_git(repo, scratch().path("home"), {"repack", "-a", "-d", "-f", "-q"});
  return repo;
}

/// `count` copies of `history`, their packs hard links of its own.
std::vector<std::filesystem::path> copies_of(const std::filesystem::path& history, int count) {
  std::vector<std::filesystem::path> repos;
  const std::string head = orvel::bench::run_git(history, scratch().path("home"), {"rev-parse", "main"});
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path repo = scratch().path("ordinary-" + std::to_string(i));
    std::filesystem::create_directories(repo);
    orvel::bench::run_git(repo, scratch().path("home"), {"init", "-q", "-b", "main", "."});
    for (const auto& file : std::filesystem::directory_iterator(history / ".git/objects/pack"))
      std::filesystem::create_hard_link(file.path(), repo / ".git/objects/pack" / file.path().filename());
    std::ofstream(repo / ".git/refs/heads/main") << head;
    repos.push_back(repo);
  }
  return repos;
}

std::vector<std::filesystem::path> make_repositories(const pw::PackWriter& pack, const std::string& head,
                                                     const std::string& prefix, int count,
                                                     const std::string& alternates = "") {
  std::vector<std::filesystem::path> repos;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path repo = scratch().path(prefix + std::to_string(i));
    std::filesystem::create_directories(repo);
    orvel::bench::run_git(repo, scratch().path("home"), {"init", "-q", "-b", "main", "."});
    pack.write(repo / ".git/objects/pack");
    std::ofstream(repo / ".git/refs/heads/main") << pw::hex_of(head) << "\n";
    if (!alternates.empty()) std::ofstream(repo / ".git/objects/info/alternates") << alternates;
    repos.push_back(repo);
  }
  return repos;
}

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
  const std::vector<std::filesystem::path> repos = make_repositories(pack, head, "repo-", kSources);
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
  const std::filesystem::path lenders = scratch().path("lenders");
  std::string alternates;
  for (int i = 0; i < 32767; ++i) {
    const std::filesystem::path dir = lenders / std::to_string(i);
    std::filesystem::create_directories(dir / "pack");
    alternates += dir.string() + "\n";
  }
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
      {"ordinary", copies_of(make_history(), 100), {17, 40, 100}, 4, ordinary_call},
      {"32,767 alternates", make_repositories(pack, head, "slow-", 40, alternates), {17, 40}, 2, cheap_call},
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
  const auto [pack, head] = files_on_bases();
  if (only != "--cost-only") memory_figures(pack, head, workers);
  if (only != "--memory-only") cost_figures(pack, head);
  return 0;
}

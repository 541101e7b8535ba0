// The tools of a pinned Git source on ordinary repositories, warm and
// in-process: source.search, source.list, source.read (200 files, one call
// each), git.history and git.diff on a repository of 10,000 files, and
// source.search over twelve compressible 30 MiB blobs. Each row is the best
// of three runs.
//
//   git_source_tools_bench [--baseline=BIN] [--rounds=N]
//
// With --baseline, BIN is this bench built from another revision: both run
// on the same repositories, alternately for N rounds (default 3), and each
// row prints the best time of each side and their ratio, so that a change's
// cost is measured against its base in one run on one machine. BIN is run
// as `BIN --repositories=DIR`, which times one round on the repositories in
// DIR and prints its rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/pinned_git_run.h"
#include "bench/source_bench.h"
#include "lib/base/subprocess.h"
#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/git_diff.h"
#include "lib/plexa-source-client/tools/git_history.h"
#include "lib/plexa-source-client/tools/git_pin.h"
#include "lib/plexa-source-client/tools/source_list.h"
#include "lib/plexa-source-client/tools/source_read.h"
#include "lib/plexa-source-client/tools/source_search.h"

namespace {

using namespace orvel::source_client;
namespace ps = orvel::plexa::source;

constexpr unsigned kFiles = 10000;
constexpr unsigned kCommits = 300;
constexpr unsigned kBlobs = 12;
const std::string kBusyPath = "src/core/busy.c";

testing::TempTree& scratch() {
  static testing::TempTree tree;
  return tree;
}

void run_git(const std::filesystem::path& repo, std::vector<std::string> args, std::string input = "") {
  orvel::bench::run_git(repo, scratch().root(), std::move(args), std::move(input));
}

std::string file_path(unsigned file) {
  return "src/dir" + std::to_string(file % 100) + "/file" + std::to_string(file) + ".c";
}

std::string file_text(unsigned file, unsigned version) {
  std::string text;
  for (unsigned line = 0; line < 30; ++line) {
    text += "line " + std::to_string(line) + " of file " + std::to_string(file);
    if ((line + version) % 11 == 0) text += " changed in version " + std::to_string(version);
    text += "\n";
  }
  return text;
}

void add_blob(std::string& stream, const std::string& path, const std::string& text) {
  stream += "M 100644 inline " + path + "\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
}

void begin_commit(std::string& stream, unsigned commit) {
  const std::string when = std::to_string(1600000000 + commit * 60) + " +0000\n";
  const std::string message = "change " + std::to_string(commit);
  stream += "commit refs/heads/main\nauthor A <a@example.com> " + when + "committer A <a@example.com> " + when +
            "data " + std::to_string(message.size()) + "\n" + message + "\n";
}

/// 10,000 files in the first of 300 commits, two changed in each commit
/// and the busy path in every third; git.diff spans the whole history.
void make_ordinary(const std::filesystem::path& repo) {
  std::filesystem::create_directories(repo);
  run_git(repo, {"init", "-q", "-b", "main", "."});
  std::string stream;
  std::uint32_t random = 12345;
  for (unsigned commit = 0; commit < kCommits; ++commit) {
    begin_commit(stream, commit);
    if (commit == 0)
      for (unsigned file = 0; file < kFiles; ++file) add_blob(stream, file_path(file), file_text(file, 0));
    for (int n = 0; n < 2; ++n) {
      random = random * 1103515245u + 12345u;
      const unsigned file = (random >> 8) % kFiles;
      add_blob(stream, file_path(file), file_text(file, commit + 1));
    }
    if (commit % 3 == 0) add_blob(stream, kBusyPath, file_text(99999, commit));
    stream += "\n";
  }
  run_git(repo, {"fast-import", "--quiet"}, stream);
}

/// Twelve 30 MiB blobs of repeated lines, a few hundred KiB packed.
void make_blobs(const std::filesystem::path& repo) {
  std::filesystem::create_directories(repo);
  run_git(repo, {"init", "-q", "-b", "main", "."});
  std::string stream;
  begin_commit(stream, 0);
  std::string text;
  while (text.size() < (30u << 20)) text += "a compressible line of the log, the same every time\n";
  for (unsigned blob = 0; blob < kBlobs; ++blob) add_blob(stream, "logs/" + std::to_string(blob) + ".log", text);
  stream += "\n";
  run_git(repo, {"fast-import", "--quiet"}, stream);
}

using orvel::bench::on_pool;

/// A pinned repository whose calls are timed one by one.
struct PinnedRun : orvel::bench::PinnedGitRun {
  explicit PinnedRun(std::filesystem::path at) : PinnedGitRun(std::move(at), PinOptions{}, 500) {}

  /// Seconds one call of `tool` takes, which must succeed.
  double time(const char* what, const std::function<ToolOutcome(const ToolCallContext&)>& tool) {
    ReadLedger ledger;  // a fresh ledger keeps every call alike
    const ToolCallContext call = context(ledger);
    const auto start = std::chrono::steady_clock::now();
    ToolOutcome out = on_pool([&] { return tool(call); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) {
      std::fprintf(stderr, "%s: %s\n", what, out.error().error.message.c_str());
      std::abort();
    }
    return seconds;
  }
};

using Rows = std::vector<std::pair<std::string, double>>;

/// One round of every row on the repositories in `dir`.
Rows time_round(const std::filesystem::path& dir) {
  PinnedRun ordinary(dir / "ordinary");
  PinnedRun blobs(dir / "blobs");
  const std::optional<std::string> none;
  Rows rows;
  rows.emplace_back("source.search", orvel::bench::best_of(3, [&] {
                      return ordinary.time("source.search", [&](const ToolCallContext& c) {
                        return tool_source_search(c, {"changed in version 17\\b", none, 500}, none);
                      });
                    }));
  rows.emplace_back("source.list", orvel::bench::best_of(3, [&] {
                      return ordinary.time("source.list", [&](const ToolCallContext& c) {
                        return tool_source_list(c, {none, 32, 500}, none);
                      });
                    }));
  rows.emplace_back("source.read x200", orvel::bench::best_of(3, [&] {
                      double total = 0;
                      for (unsigned file = 0; file < 200; ++file) {
                        total += ordinary.time("source.read", [&](const ToolCallContext& c) {
                          return tool_source_read(c, {file_path(file * 37), std::nullopt, std::nullopt}, none);
                        });
                      }
                      return total;
                    }));
  rows.emplace_back("git.history", orvel::bench::best_of(3, [&] {
                      return ordinary.time("git.history", [&](const ToolCallContext& c) {
                        return tool_git_history(c, ordinary.pin, {kBusyPath, 500}, std::nullopt);
                      });
                    }));
  rows.emplace_back("git.diff", orvel::bench::best_of(3, [&] {
                      return ordinary.time("git.diff", [&](const ToolCallContext& c) {
                        return tool_git_diff(c, ordinary.pin, {"main~" + std::to_string(kCommits - 1), none, none,
                                                               false, 500});
                      });
                    }));
  rows.emplace_back("source.search blobs", orvel::bench::best_of(3, [&] {
                      return blobs.time("source.search blobs", [&](const ToolCallContext& c) {
                        return tool_source_search(c, {"never in the log", none, 500}, none);
                      });
                    }));
  return rows;
}

void print_rows(const Rows& rows) {
  for (const auto& [name, seconds] : rows) std::printf("%s\t%.6f\n", name.c_str(), seconds);
}

/// The rows `baseline` prints for one round on `dir`.
Rows baseline_round(const std::string& baseline, const std::filesystem::path& dir) {
  orvel::ProcessRequest request;
  request.argv = {baseline, "--repositories=" + dir.string()};
  request.stdout_mode = orvel::OutputMode::Capture;
  auto out = orvel::run_process(request);
  if (!out || !out->success()) {
    std::fprintf(stderr, "the baseline failed: %s\n", out ? out->err.c_str() : out.error().report().c_str());
    std::abort();
  }
  Rows rows;
  std::istringstream lines(out->out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.rfind('\t');
    if (tab != std::string::npos) rows.emplace_back(line.substr(0, tab), std::stod(line.substr(tab + 1)));
  }
  return rows;
}

std::string baseline;
int rounds = 3;

void BM_GitSourceTools(benchmark::State& state) {
  for (auto _ : state) {
    const std::filesystem::path dir = scratch().root();
    make_ordinary(dir / "ordinary");
    make_blobs(dir / "blobs");
    std::map<std::string, double> ours;
    std::map<std::string, double> base;
    Rows order;
    auto keep_best = [](std::map<std::string, double>& best, const Rows& rows) {
      for (const auto& [name, seconds] : rows) {
        auto [at, fresh] = best.emplace(name, seconds);
        if (!fresh) at->second = std::min(at->second, seconds);
      }
    };
    for (int round = 0; round < (baseline.empty() ? 1 : rounds); ++round) {
      // Alternate which side goes first, so neither always runs on a
      // cache the other warmed.
      if (!baseline.empty() && round % 2 == 1) keep_best(base, baseline_round(baseline, dir));
      order = time_round(dir);
      keep_best(ours, order);
      if (!baseline.empty() && round % 2 == 0) keep_best(base, baseline_round(baseline, dir));
    }
    for (const auto& [name, unused] : order) {
      (void)unused;
      state.counters[name + "_s"] = ours[name];
      if (baseline.empty()) {
        std::printf("%-22s %.4f s\n", name.c_str(), ours[name]);
        continue;
      }
      state.counters[name + "_ratio"] = ours[name] / base[name];
      std::printf("%-22s %.4f s, baseline %.4f s, ratio %.3f\n", name.c_str(), ours[name], base[name],
                  ours[name] / base[name]);
    }
  }
}
BENCHMARK(BM_GitSourceTools)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--repositories=")) {
      print_rows(time_round(arg.substr(15)));
      return 0;
    }
    if (arg.starts_with("--baseline=")) baseline = arg.substr(11);
    if (arg.starts_with("--rounds=")) rounds = std::stoi(arg.substr(9));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

// source.search over a large real tree beside ripgrep, in the same run and
// with a warm cache: both times, their ratios and the number of files each
// read. source.search runs as `tamsy connect` runs it, on a thread of the
// blocking pool with as many lanes as the pool has workers; ripgrep runs on
// one thread (-j1) and at its default thread count. The goal is at most 0.8
// of ripgrep at its default threads.
//
// The two do not answer the same question: ripgrep prints up to 20 lines
// of every file, source.search returns a run's page (the smallest matches
// by path and line), and once a page has overflowed it reads only files
// that could still enter it. Only rows whose page does not overflow make
// both read every file; those are the comparisons (a literal and two
// patterns with few matches). The rows marked "page full" stop early and
// show how far that goes; they are no comparison.
//
//   source_search_bench [DIR]     (default /usr/include)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "bench/source_bench.h"
#include "lib/base/subprocess.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/ports/random_source.h"
#include "lib/plexa-source-client/runs/client_config.h"
#include "lib/plexa-source-client/tools/source_search.h"

namespace {

namespace sc = orvel::source_client;
using orvel::plexa::source::SourceKindV1;

std::filesystem::path tree = "/usr/include";

/// The real file system, counting the files a search opens.
class CountingFileSystem final : public sc::FileSystem {
 public:
  mutable std::atomic<std::size_t> files{0};

  std::string debug_text() const override { return "CountingFileSystem"; }
  orvel::Result<sc::FileMetadata> symlink_metadata(const std::filesystem::path& p) const override {
    return os_.symlink_metadata(p);
  }
  orvel::Result<sc::FileMetadata> metadata(const std::filesystem::path& p) const override { return os_.metadata(p); }
  orvel::Result<std::filesystem::path> canonicalize(const std::filesystem::path& p) const override {
    return os_.canonicalize(p);
  }
  orvel::Result<std::unique_ptr<sc::ByteReader>> open_read(const std::filesystem::path& p) const override {
    return os_.open_read(p);
  }
  orvel::Result<std::vector<sc::DirEntry>> read_dir(const std::filesystem::path& p) const override {
    return os_.read_dir(p);
  }
  orvel::Status write_file(const std::filesystem::path& p, std::string_view b) const override {
    return os_.write_file(p, b);
  }
  orvel::Status rename(const std::filesystem::path& f, const std::filesystem::path& t) const override {
    return os_.rename(f, t);
  }
  orvel::Status remove_file(const std::filesystem::path& p) const override { return os_.remove_file(p); }
  orvel::Status create_dir_all(const std::filesystem::path& p) const override { return os_.create_dir_all(p); }
  orvel::Status remove_dir_all(const std::filesystem::path& p) const override { return os_.remove_dir_all(p); }
  orvel::Result<std::unique_ptr<sc::ByteReader>> open_read_beneath(const std::filesystem::path& root,
                                                                  std::string_view path) const override {
    if (!path.ends_with(".gitignore")) ++files;
    return os_.open_read_beneath(root, path);
  }
  orvel::Result<std::vector<sc::DirEntry>> read_dir_beneath(const std::filesystem::path& root,
                                                           std::string_view path) const override {
    return os_.read_dir_beneath(root, path);
  }
  std::unique_ptr<sc::HeldRoot> hold_root(const std::filesystem::path& root) const override {
    return std::make_unique<CountingRoot>(os_.hold_root(root), files);
  }

 private:
  /// The real held root, counting the files opened through it.
  class CountingRoot final : public sc::HeldRoot {
   public:
    CountingRoot(std::unique_ptr<sc::HeldRoot> root, std::atomic<std::size_t>& files)
        : root_(std::move(root)), files_(files) {}
    orvel::Result<std::unique_ptr<sc::ByteReader>> open_read(std::string_view path) const override {
      if (!path.ends_with(".gitignore")) files_.fetch_add(1, std::memory_order_relaxed);
      return root_->open_read(path);
    }
    orvel::Result<std::vector<sc::DirEntry>> read_dir(std::string_view path, sc::ListingDetail detail) const override {
      return root_->read_dir(path, detail);
    }
    orvel::Result<sc::ReachedPath> reach(std::string_view path) const override { return root_->reach(path); }
    sc::Result<sc::RootStanding> standing() const override { return root_->standing(); }
    std::optional<int> descriptor() const override { return root_->descriptor(); }

   private:
    std::unique_ptr<sc::HeldRoot> root_;
    std::atomic<std::size_t>& files_;
  };

  sc::OsFileSystem os_;
};

struct Timed {
  double seconds = 0;
  std::size_t files = 0;
  std::size_t matches = 0;
  bool truncated = false;
};

using orvel::bench::on_pool;

Timed search_once(const std::string& query) {
  const CountingFileSystem fs;
  const sc::OsRandomSource random;
  const sc::SourceClientConfig config;
  const sc::CompiledAdapterPolicy policy = std::move(*sc::compile_adapter_policy({}, SourceKindV1::directory));
  sc::ReadLedger ledger;
  sc::ContinuationStore continuations;
  std::vector<std::string> ids;
  for (std::uint32_t i = 0; i < config.max_results_per_call_cap; ++i) ids.push_back("e" + std::to_string(i));
  // The tree holds more entries than a run may walk by default.
  const sc::ToolLimits limits{config.max_single_read_bytes_cap, config.max_readable_file_bytes, 200000,
                              config.max_results_per_call_cap};
  const sc::ToolCallContext context{"bench", "rev",   "call", tree,    policy,  fs,
                                    random,  ledger,  continuations, nullptr, ids, limits,
                                    nullptr, SourceKindV1::directory, config.workers};
  const auto start = std::chrono::steady_clock::now();
  auto out = on_pool([&] {
    return sc::tool_source_search(context, {query, std::nullopt, config.max_results_per_call_cap}, std::nullopt);
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out.ok()) {
    std::fprintf(stderr, "source.search %s: %s\n", query.c_str(), out.error().error.message.c_str());
    std::abort();
  }
  return {seconds, fs.files.load(), out->evidence.size(), out->result.truncated};
}

orvel::Result<orvel::ProcessOutput> rg(const std::string& query, bool one_thread, bool stats) {
  orvel::ProcessRequest request;
  request.argv = {"rg", "--no-ignore", "--hidden", "-n", "-m", "20"};
  if (one_thread) request.argv.push_back("-j1");
  if (stats) request.argv.push_back("--stats");
  request.argv.insert(request.argv.end(), {"--", query, tree.string()});
  request.stdout_mode = stats ? orvel::OutputMode::Capture : orvel::OutputMode::Null;
  return orvel::run_process(request);
}

Timed rg_once(const std::string& query, bool one_thread) {
  const auto start = std::chrono::steady_clock::now();
  auto out = rg(query, one_thread, false);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out) std::abort();
  return {seconds, 0, 0};
}

// ripgrep's own count, from a run outside the timed ones.
std::size_t rg_files(const std::string& query) {
  auto out = rg(query, true, true);
  if (!out) std::abort();
  const std::size_t at = out->out.rfind(" files searched");
  if (at == std::string::npos) return 0;
  const std::size_t start = out->out.rfind('\n', at);
  return std::stoul(out->out.substr(start + 1, at - start - 1));
}

// Best of three, after one run that warms the page cache.
template <class F>
Timed best_of_three(F once) {
  once();
  Timed best = once();
  for (int i = 0; i < 2; ++i) {
    const Timed t = once();
    if (t.seconds < best.seconds) best = t;
  }
  return best;
}

void search_beside_rg(benchmark::State& state, const std::string& query) {
  const std::size_t lanes = sc::default_client_config().workers;
  for (auto _ : state) {
    const Timed ours = best_of_three([&] { return search_once(query); });
    const Timed one_thread = best_of_three([&] { return rg_once(query, true); });
    const Timed threads = best_of_three([&] { return rg_once(query, false); });
    const std::size_t reference_files = rg_files(query);
    state.counters["search_s"] = ours.seconds;
    state.counters["rg_j1_s"] = one_thread.seconds;
    state.counters["rg_s"] = threads.seconds;
    state.counters["ratio"] = ours.seconds / threads.seconds;
    state.counters["ratio_j1"] = ours.seconds / one_thread.seconds;
    state.counters["search_files"] = static_cast<double>(ours.files);
    state.counters["rg_files"] = static_cast<double>(reference_files);
    std::printf("%-32s source.search %.3f s on %zu lanes (%zu files read, %zu matches%s); rg %.3f s, rg -j1 %.3f s "
                "(%zu files); ratio %.2f (-j1: %.2f)%s\n",
                query.c_str(), ours.seconds, lanes, ours.files, ours.matches, ours.truncated ? ", page full" : "",
                threads.seconds, one_thread.seconds, reference_files, ours.seconds / threads.seconds,
                ours.seconds / one_thread.seconds, ours.truncated ? "  [stopped at the page: no comparison]" : "");
  }
}

// Both read every file: the page never fills.
void BM_Literal(benchmark::State& state) { search_beside_rg(state, "PTHREAD_MUTEX_INITIALIZER"); }
void BM_FewMatchesClass(benchmark::State& state) { search_beside_rg(state, "[A-Z][a-z]+[0-9]{4}[A-Z][a-z]+"); }
void BM_FewMatchesCaseInsensitive(benchmark::State& state) {
  search_beside_rg(state, "(?i)segmentation\\s+fault");
}
// The page fills early: source.search reads only the files that can still
// enter it.
void BM_CaseInsensitiveWord(benchmark::State& state) { search_beside_rg(state, "(?i)deprecated"); }
void BM_UnicodeClass(benchmark::State& state) { search_beside_rg(state, "\\p{Lu}\\w+Error"); }
BENCHMARK(BM_Literal)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FewMatchesClass)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FewMatchesCaseInsensitive)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CaseInsensitiveWord)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UnicodeClass)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) tree = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

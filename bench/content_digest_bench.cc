// The content digest of a large real tree beside `sha256sum` over the same
// files, in the same run and with a warm cache: both times, their ratio and
// both file counts. The digest runs as `tamsy connect` runs it, on a thread
// of the blocking pool with as many lanes as the pool has workers, and once
// more on one lane to show what the sharing-out brings. The reference hashes
// with eight processes at once. The digest should take at most half the
// reference's time.
//
//   content_digest_bench [DIR]     (default /usr/include)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "lib/base/async/blocking_pool.h"
#include "lib/base/subprocess.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/preparation/digest.h"
#include "lib/plexa-source-client/runs/client_config.h"

namespace {

namespace sc = orvel::source_client;

std::filesystem::path tree = "/usr/include";

struct Timed {
  double seconds = 0;
  std::size_t files = 0;
};

sc::CompiledAdapterPolicy directory_policy() {
  return std::move(*sc::compile_adapter_policy({}, orvel::plexa::source::SourceKindV1::directory));
}

/// `work` on a thread of `pool`, as the source client runs blocking work.
template <class F>
auto on_pool(orvel::async::BlockingPool& pool, F work) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  if (!pool.submit(orvel::async::BlockingPool::Job([&task] { task(); }))) std::abort();
  return result.get();
}

Timed digest_once(std::size_t lanes) {
  static orvel::async::BlockingPool pool;
  const sc::OsFileSystem fs;
  const sc::CompiledAdapterPolicy policy = directory_policy();
  const sc::WalkContext context{fs, policy, tree, "bench", nullptr, 100000, lanes};
  const auto start = std::chrono::steady_clock::now();
  auto digest = on_pool(pool, [&] { return sc::compute_content_digest(context, {"", "", tree}, 32 << 20); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(digest);
  if (!digest.ok()) std::abort();
  // Counted apart, outside the timed part.
  auto files = sc::walk_collect(context, {{"", "", tree}, 512, false});
  return {seconds, files.ok() ? files->size() : 0};
}

Timed sha256sum_once() {
  orvel::ProcessRequest request;
  request.argv = {"sh", "-c", "find \"$1\" -type f -print0 | sort -z | xargs -0 -P8 sha256sum | wc -l", "sh",
                  tree.string()};
  request.stdout_mode = orvel::OutputMode::Capture;
  const auto start = std::chrono::steady_clock::now();
  auto out = orvel::run_process(request);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out || !out->success()) std::abort();
  return {seconds, std::stoul(out->out)};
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

void BM_ContentDigestBesideSha256sum(benchmark::State& state) {
  const std::size_t lanes = sc::default_client_config().workers;
  for (auto _ : state) {
    const Timed digest = best_of_three([&] { return digest_once(lanes); });
    const Timed one_lane = best_of_three([] { return digest_once(1); });
    const Timed reference = best_of_three(sha256sum_once);
    state.counters["digest_s"] = digest.seconds;
    state.counters["digest_one_lane_s"] = one_lane.seconds;
    state.counters["sha256sum_s"] = reference.seconds;
    state.counters["ratio"] = digest.seconds / reference.seconds;
    state.counters["digest_files"] = static_cast<double>(digest.files);
    state.counters["sha256sum_files"] = static_cast<double>(reference.files);
    std::printf("%s: digest %.3f s on %zu lanes (%zu files), %.3f s on one lane; "
                "find | sort | xargs -P8 sha256sum %.3f s (%zu files); ratio %.2f\n",
                tree.c_str(), digest.seconds, lanes, digest.files, one_lane.seconds, reference.seconds,
                reference.files, digest.seconds / reference.seconds);
  }
}
BENCHMARK(BM_ContentDigestBesideSha256sum)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) tree = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

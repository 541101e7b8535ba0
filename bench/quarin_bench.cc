// The board's thread list: rendering a 10,000-thread page in-process (ms and
// MB/s of text written), and `orvel quarin ls` run as a process against a
// loopback board serving 50 threads, beside `orvel --version` (start-up
// alone) and `curl -s` of the same URL (the request alone). Prints the
// medians and the local overhead of `ls` over curl at the end.
//   build-bench/bench/quarin_bench [path/to/release/orvel] [--benchmark_repetitions=...]

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/process_bench.h"
#include "lib/base/json/json.h"
#include "src/quarin/views/record.h"
#include "src/quarin/views/render/common.h"
#include "test/support/fake_service.h"

namespace {

using orvel::quarin::Json;

using orvel::bench::run_process_bench;

orvel::testing::FakeService* service = nullptr;
std::string orvel_binary;

// Threads with the cells a busy board shows: effort, hours, rank, a person
// blocker, open and closed blockers, some parked.
std::string page_json(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    const std::string id = "qt-" + std::to_string(100000 + i);
    items += (i ? "," : "");
    items += R"({"id":")" + id + R"(","title":"Keep imports from dropping rows )" + std::to_string(i) +
             R"(","state":"blocked","stage":"implementation_review","owner":{"kind":"persona","name":"builder"},)"
             R"("effort":{"confirmed":{"value":3}},"updatedHours":)" + std::to_string(i % 97) + R"(.5,"valueRank":)" +
             std::to_string(i) +
             R"(,"waitingOn":{"kind":"person","person":{"kind":"user","name":"ana"}},)"
             R"("relations":[{"kind":"blocked_by","id":"qt-1","title":"Schema","state":"ready"},)"
             R"({"kind":"blocked_by","id":"qt-2","title":"Done","state":"shipped"}])";
    if (i % 5 == 0) items += R"(,"parked":{"atHours":60,"note":"after the release"})";
    items += "}";
  }
  return R"({"items":[)" + items + R"(],"total":)" + std::to_string(count) + R"(,"nextCursor":null})";
}

void BM_RenderThreadList10k(benchmark::State& state) {
  const Json page = *orvel::json::parse_value(page_json(10000));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    if (!orvel::quarin::render_thread_list(out, page).ok()) state.SkipWithError("render failed");
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_RenderThreadList10k)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string listing_url() { return service->base_url() + "/api/quarin/threads?limit=50"; }

void BM_QuarinLsProcess(benchmark::State& state) { run_process_bench(state, {orvel_binary, "quarin", "ls"}); }
void BM_VersionProcess(benchmark::State& state) { run_process_bench(state, {orvel_binary, "--version"}); }
void BM_CurlProcess(benchmark::State& state) { run_process_bench(state, {"curl", "-s", listing_url()}); }

ORVEL_PROCESS_BENCHMARK(BM_QuarinLsProcess, 31);
ORVEL_PROCESS_BENCHMARK(BM_VersionProcess, 31);
ORVEL_PROCESS_BENCHMARK(BM_CurlProcess, 31);

class OverheadReporter : public orvel::bench::MedianReporter {
  void print_figures() override {
    if (!has_medians({"BM_QuarinLsProcess", "BM_VersionProcess", "BM_CurlProcess"})) return;
    printf("median per command: orvel quarin ls %.2f ms, orvel --version %.2f ms, curl -s %.2f ms\n",
           median_ms("BM_QuarinLsProcess"), median_ms("BM_VersionProcess"), median_ms("BM_CurlProcess"));
    printf("local overhead (ls minus curl): %.2f ms\n", median_ms("BM_QuarinLsProcess") - median_ms("BM_CurlProcess"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  orvel_binary = orvel::bench::orvel_binary_from_args(argc, argv);
  if (orvel_binary.empty()) return 1;
  orvel::testing::FakeService fake;
  fake.on("GET", "/api/quarin/threads", orvel::testing::FakeReply::json(200, page_json(50)));
  service = &fake;
  orvel::bench::BenchEnvironment environment(fake, "quarin");
  if (!environment.ok()) return 1;

  benchmark::Initialize(&argc, argv);
  OverheadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The board's thread list: rendering a 10,000-thread page in-process (ms and
// MB/s of text written), and `orvel quarin ls` run as a process against a
// loopback board serving 50 threads, beside `orvel --version` (start-up
// alone) and `curl -s` of the same URL (the request alone). Prints the
// medians and the local overhead of `ls` over curl at the end.
//   build-release/bench/quarin_bench [--benchmark_repetitions=...]

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/base/json/json.h"
#include "lib/base/subprocess.h"
#include "src/quarin/record.h"
#include "src/quarin/render/common.h"
#include "test/support/fake_service.h"

namespace {

using orvel::quarin::Json;

orvel::testing::FakeService* service = nullptr;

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

void run_process_bench(benchmark::State& state, std::vector<std::string> argv) {
  orvel::ProcessRequest proc;
  proc.argv = std::move(argv);
  proc.stdout_mode = orvel::OutputMode::Capture;
  for (auto _ : state) {
    auto r = orvel::run_process(proc);
    if (!r || !r->success()) state.SkipWithError("command failed");
  }
}

std::string listing_url() { return service->base_url() + "/api/quarin/threads?limit=50"; }

void BM_QuarinLsProcess(benchmark::State& state) { run_process_bench(state, {ORVEL_BINARY, "quarin", "ls"}); }
void BM_VersionProcess(benchmark::State& state) { run_process_bench(state, {ORVEL_BINARY, "--version"}); }
void BM_CurlProcess(benchmark::State& state) { run_process_bench(state, {"curl", "-s", listing_url()}); }

#define PROCESS_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(31) \
      ->ReportAggregatesOnly(true)
PROCESS_BENCH(BM_QuarinLsProcess);
PROCESS_BENCH(BM_VersionProcess);
PROCESS_BENCH(BM_CurlProcess);

class OverheadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median") median_ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char* names[] = {"BM_QuarinLsProcess", "BM_VersionProcess", "BM_CurlProcess"};
    for (const char* name : names)
      if (!median_ms_.count(name)) return;
    printf("median per command: orvel quarin ls %.2f ms, orvel --version %.2f ms, curl -s %.2f ms\n",
           median_ms_[names[0]], median_ms_[names[1]], median_ms_[names[2]]);
    printf("local overhead (ls minus curl): %.2f ms\n", median_ms_[names[0]] - median_ms_[names[2]]);
  }

 private:
  std::map<std::string, double> median_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "orvel-quarin-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  orvel::testing::FakeService fake;
  fake.on("GET", "/api/quarin/threads", orvel::testing::FakeReply::json(200, page_json(50)));
  service = &fake;
  setenv("HOME", home.c_str(), 1);
  setenv("ORVEL_HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("ORVEL_TOKEN", "bench-token", 1);
  setenv("ORVEL_NO_UPDATE_CHECK", "1", 1);
  for (const char* var : {"ORVEL_BASE_URL", "ORVEL_AUTH_BASE_URL", "ORVEL_TAMSY_BASE_URL", "ORVEL_QUARIN_BASE_URL"})
    setenv(var, fake.base_url().c_str(), 1);
  for (const char* proxy : {"http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);

  benchmark::Initialize(&argc, argv);
  OverheadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}

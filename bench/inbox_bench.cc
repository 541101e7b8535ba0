// `orvel inbox ls` run as a process against a loopback auth host: one page
// of 50 notifications as a table, and a 100-page `--all --json` walk (50
// notifications a page), each beside `curl -s` of the same pages (the
// requests alone). Prints the medians and the local overhead at the end.
//   build-release/bench/inbox_bench [--benchmark_repetitions=...]

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"

namespace {

constexpr int kPages = 100;
constexpr int kPerPage = 50;

orvel::testing::FakeService* service = nullptr;

/// Page `n` (from 0) of the inbox: its notifications and the cursor of page
/// n + 1, null on the last one.
std::string page_json(int n) {
  std::string items;
  for (int i = 0; i < kPerPage; ++i) {
    const int k = n * kPerPage + i;
    items += (i ? "," : "");
    items += R"({"id":"ntf-)" + std::to_string(100000 + k) + R"(","unread":)" + (k % 3 ? "false" : "true") +
             R"(,"event_type":"diff.review_requested","subject_title":"Review the import path that drops rows )"
             R"(when a column is renamed )" + std::to_string(k) +
             R"(","display":{"repo":"acme/warehouse","branch":"fix/rows-)" + std::to_string(k) +
             R"("},"created_at":"2026-03-05T23:30:45.123-02:00"})";
  }
  const std::string next = n + 1 < kPages ? "\"p" + std::to_string(n + 1) + "\"" : "null";
  return R"({"notifications":[)" + items + R"(],"next_cursor":)" + next + R"(,"total":)" +
         std::to_string(kPages * kPerPage) + R"(,"unread_total":1667})";
}

void run_process_bench(benchmark::State& state, std::vector<std::string> argv) {
  orvel::ProcessRequest proc;
  proc.argv = std::move(argv);
  proc.stdout_mode = orvel::OutputMode::Capture;
  for (auto _ : state) {
    auto r = orvel::run_process(proc);
    if (!r || !r->success()) state.SkipWithError("command failed");
  }
}

std::string page_url(int n) {
  return service->base_url() + "/api/notifications" + (n ? "?cursor=p" + std::to_string(n) : "");
}

std::vector<std::string> curl_all_pages() {
  std::vector<std::string> argv = {"curl", "-s"};
  for (int n = 0; n < kPages; ++n) argv.push_back(page_url(n));
  return argv;
}

void BM_InboxLsProcess(benchmark::State& state) { run_process_bench(state, {ORVEL_BINARY, "inbox", "ls"}); }
void BM_CurlPageProcess(benchmark::State& state) { run_process_bench(state, {"curl", "-s", page_url(0)}); }
void BM_InboxWalkProcess(benchmark::State& state) {
  run_process_bench(state, {ORVEL_BINARY, "--json", "inbox", "ls", "--all", "--max-pages",
                            std::to_string(kPages)});
}
void BM_CurlWalkProcess(benchmark::State& state) { run_process_bench(state, curl_all_pages()); }

#define PROCESS_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(21) \
      ->ReportAggregatesOnly(true)
PROCESS_BENCH(BM_InboxLsProcess);
PROCESS_BENCH(BM_CurlPageProcess);
PROCESS_BENCH(BM_InboxWalkProcess);
PROCESS_BENCH(BM_CurlWalkProcess);

class OverheadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median") median_ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    report("one page of 50", "BM_InboxLsProcess", "BM_CurlPageProcess");
    report("100-page --all --json walk", "BM_InboxWalkProcess", "BM_CurlWalkProcess");
  }

 private:
  void report(const char* what, const std::string& orvel, const std::string& curl) {
    if (!median_ms_.count(orvel) || !median_ms_.count(curl)) return;
    printf("%s: orvel %.2f ms, curl -s %.2f ms, local overhead %.2f ms\n", what, median_ms_[orvel],
           median_ms_[curl], median_ms_[orvel] - median_ms_[curl]);
  }

  std::map<std::string, double> median_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "orvel-inbox-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  std::map<std::string, std::string> pages;
  for (int n = 0; n < kPages; ++n) pages[n ? "cursor=p" + std::to_string(n) : ""] = page_json(n);
  orvel::testing::FakeService fake;
  fake.on_request("GET", "/api/notifications", [&pages](const orvel::testing::RecordedRequest& r) {
    auto it = pages.find(r.query.value_or(""));
    if (it == pages.end()) return orvel::testing::FakeReply::json(404, R"({"message":"no such page"})");
    return orvel::testing::FakeReply::json(200, it->second);
  });
  service = &fake;
  setenv("HOME", home.c_str(), 1);
  setenv("ORVEL_HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("ORVEL_TOKEN", "bench-token", 1);
  setenv("ORVEL_NO_UPDATE_CHECK", "1", 1);
  unsetenv("ORVEL_AGENT");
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

// `orvel inbox ls` run as a process against a loopback auth host: one page
// of 50 notifications as a table, and a 100-page `--all --json` walk (50
// notifications a page), each beside `curl -s` of the same pages (the
// requests alone). Prints the medians and the local overhead at the end.
//   build-bench/bench/inbox_bench [path/to/release/orvel] [--benchmark_repetitions=...]

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/process_bench.h"
#include "test/support/fake_service.h"

namespace {

// One hundred pages of 50 make the 5,000 notifications that each page reports as its total.
constexpr int kPages = 100;
constexpr int kPerPage = 50;

using orvel::bench::run_process_bench;

// Set in main before any benchmark runs; page_url reads its base URL, so it must not be used
// earlier.
orvel::testing::FakeService* service = nullptr;
std::string orvel_binary;

/// Page `n` (from 0) of the inbox: its notifications and the cursor of page
/// n + 1, null on the last one.
std::string page_json(int n) {
  std::string items;
  for (int i = 0; i < kPerPage; ++i) {
    // Numbers the notification across pages: page 2, item 3 gives k = 103 and the id ntf-100103,
    // and every k divisible by 3 is unread.
    const int k = n * kPerPage + i;
    items += (i ? "," : "");
    items += R"({"id":"ntf-)" + std::to_string(100000 + k) + R"(","unread":)" + (k % 3 ? "false" : "true") +
             R"(,"event_type":"diff.review_requested","subject_title":"Review the import path that drops rows )"
             R"(when a column is renamed )" + std::to_string(k) +
             R"(","display":{"repo":"acme/warehouse","branch":"fix/rows-)" + std::to_string(k) +
             R"("},"created_at":"2026-03-05T23:30:45.123-02:00"})";
  }
  // Page n points at cursor pn+1; page 99 gets null, which ends the walk after exactly kPages
  // pages.
  const std::string next = n + 1 < kPages ? "\"p" + std::to_string(n + 1) + "\"" : "null";
  return R"({"notifications":[)" + items + R"(],"next_cursor":)" + next + R"(,"total":)" +
         std::to_string(kPages * kPerPage) + R"(,"unread_total":1667})";
}

std::string page_url(int n) {
  // Page 0 has no query and later pages carry cursor=pN, the same strings main uses as keys in its
  // page map.
  return service->base_url() + "/api/notifications" + (n ? "?cursor=p" + std::to_string(n) : "");
}

// A single curl process fetches all 100 URLs, so the baseline pays one process start, as the orvel
// walk does.
std::vector<std::string> curl_all_pages() {
  std::vector<std::string> argv = {"curl", "-s"};
  for (int n = 0; n < kPages; ++n) argv.push_back(page_url(n));
  return argv;
}

void BM_InboxLsProcess(benchmark::State& state) { run_process_bench(state, {orvel_binary, "inbox", "ls"}); }
void BM_CurlPageProcess(benchmark::State& state) { run_process_bench(state, {"curl", "-s", page_url(0)}); }
void BM_InboxWalkProcess(benchmark::State& state) {
  // The page limit equals kPages, so the walk is allowed to reach the last page, whose null cursor
  // stops it.
  run_process_bench(state, {orvel_binary, "--json", "inbox", "ls", "--all", "--max-pages",
                            std::to_string(kPages)});
}
void BM_CurlWalkProcess(benchmark::State& state) { run_process_bench(state, curl_all_pages()); }

ORVEL_PROCESS_BENCHMARK(BM_InboxLsProcess, 21);
ORVEL_PROCESS_BENCHMARK(BM_CurlPageProcess, 21);
ORVEL_PROCESS_BENCHMARK(BM_InboxWalkProcess, 21);
ORVEL_PROCESS_BENCHMARK(BM_CurlWalkProcess, 21);

class OverheadReporter : public orvel::bench::MedianReporter {
  void print_figures() override {
    report("one page of 50", "BM_InboxLsProcess", "BM_CurlPageProcess");
    report("100-page --all --json walk", "BM_InboxWalkProcess", "BM_CurlWalkProcess");
  }

  void report(const char* what, const char* orvel, const char* curl) {
    // Prints nothing unless both medians exist, for example when a filter skipped one of the pair.
    if (!has_medians({orvel, curl})) return;
    // Overhead is the orvel median minus the curl median for the same pages.
    printf("%s: orvel %.2f ms, curl -s %.2f ms, local overhead %.2f ms\n", what, median_ms(orvel),
           median_ms(curl), median_ms(orvel) - median_ms(curl));
  }
};

}  // namespace

int main(int argc, char** argv) {
  orvel_binary = orvel::bench::orvel_binary_from_args(argc, argv);
  if (orvel_binary.empty()) return 1;
  std::map<std::string, std::string> pages;
  // Page 0 is stored under the empty key, which matches a request without a query through
  // value_or("") below.
  for (int n = 0; n < kPages; ++n) pages[n ? "cursor=p" + std::to_string(n) : ""] = page_json(n);
  orvel::testing::FakeService fake;
  fake.on_request("GET", "/api/notifications", [&pages](const orvel::testing::RecordedRequest& r) {
    auto it = pages.find(r.query.value_or(""));
    // A cursor outside the map gets a 404 instead of a page.
    if (it == pages.end()) return orvel::testing::FakeReply::json(404, R"({"message":"no such page"})");
    return orvel::testing::FakeReply::json(200, it->second);
  });
  service = &fake;
  // Exits with 1 when the environment for the fake service cannot be set up.
  orvel::bench::BenchEnvironment environment(fake, "inbox");
  if (!environment.ok()) return 1;

  benchmark::Initialize(&argc, argv);
  OverheadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

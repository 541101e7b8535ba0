// The local overhead of `orvel tdrl diff list o/r`: the median wall time of
// the command against the loopback fake (a reply of 100 diffs), beside
// `curl -s` of the same URL and `orvel --version`. The difference between
// the command and curl is what orvel itself adds per call, in milliseconds.
// Whole processes are timed, so this is a plain loop rather than a Google
// Benchmark fixture.
//   diff_list_bench [path/to/orvel]   (default: the orvel of this build)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace {

using namespace orvel;

constexpr int kWarmup = 5;
constexpr int kRuns = 51;

double median_ms(ProcessRequest proc) {
  std::vector<double> times;
  for (int i = 0; i < kWarmup + kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    Result<ProcessOutput> out = run_process(proc);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!out || !out->success()) {
      std::fprintf(stderr, "%s failed: %s\n", proc.argv[0].c_str(), out ? out->err.c_str() : out.error().report().c_str());
      std::exit(1);
    }
    if (i >= kWarmup) times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string orvel = argc > 1 ? argv[1] : ORVEL_BINARY;
  testing::FakeService fake;
  nlohmann::ordered_json diffs = nlohmann::ordered_json::array();
  for (int i = 0; i < 100; ++i) {
    diffs.push_back({{"name", "feature/change-" + std::to_string(i)},
                     {"state", i % 3 ? "open" : "ready"},
                     {"owner", {{"display", "Reviewer " + std::to_string(i)}, {"kind", "persona"}}},
                     {"target_ref", "main"},
                     {"head_sha", "0123456789abcdef0123456789abcdef0123" + std::to_string(1000 + i)},
                     {"diff_ref", "refs/diffs/" + std::to_string(i)}});
  }
  fake.on("GET", "/internal/repos/o/r/diffs", testing::FakeReply::json(200, diffs.dump()));

  testing::Sandbox sandbox;
  sandbox.use_services(fake);
  sandbox.set_env("ORVEL_TOKEN", "tok");

  ProcessRequest list;
  list.argv = {orvel, "tdrl", "diff", "list", "o/r"};
  list.env = sandbox.env();
  list.stdin_mode = StdinMode::Null;
  list.stdout_mode = OutputMode::Capture;
  list.stderr_mode = OutputMode::Capture;

  ProcessRequest version = list;
  version.argv = {orvel, "--version"};

  ProcessRequest curl = list;
  curl.argv = {"curl", "-s", "-H", "authorization: Bearer tok", fake.base_url() + "/internal/repos/o/r/diffs"};
  curl.env = {};

  const double list_ms = median_ms(list);
  const double curl_ms = median_ms(curl);
  const double version_ms = median_ms(version);
  std::printf("orvel tdrl diff list o/r (100 diffs)  median %.2f ms\n", list_ms);
  std::printf("curl -s of the same URL               median %.2f ms\n", curl_ms);
  std::printf("orvel --version                       median %.2f ms\n", version_ms);
  std::printf("local overhead (list - curl)          %.2f ms\n", list_ms - curl_ms);
  return 0;
}

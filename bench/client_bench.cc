// One GET of a small JSON reply from the loopback fake service: through
// ApiClient with a kept connection (the later requests of a command), through
// a fresh ApiClient (a command's first request: client, runtime, connection),
// and through `curl -s` started as a process, the reference; a POST followed
// by three GETs, as a command that writes then reads back. Then the whole
// command as a user runs it: the release `orvel whoami` beside `curl -s` of
// the same URL, one process per repetition, their medians in one run. Prints
// the ratios to curl at the end.
//   build-bench/bench/client_bench [path/to/release/orvel] [--benchmark_min_time=...]

#include <cstdio>
#include <cstdlib>

#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/process_bench.h"
#include "lib/base/subprocess.h"
#include "src/client/api_client.h"
#include "src/program/block_on.h"
#include "test/support/fake_service.h"

namespace {

orvel::testing::FakeService* service = nullptr;
std::string orvel_binary;

orvel::ApiClient make_client() {
  auto client = orvel::ApiClient::create("bench-token");
  if (!client) {
    fprintf(stderr, "%s", client.error().report().c_str());
    std::abort();
  }
  return std::move(*client);
}

void get(benchmark::State& state, const orvel::ApiClient& client) {
  auto r = orvel::block_on([&] { return client.get({"v1", "tamsy", "me"}); });
  if (!r || r->status != 200) state.SkipWithError("request failed");
}

void BM_ApiClientGetKeptConnection(benchmark::State& state) {
  orvel::ApiClient client = make_client();
  get(state, client);  // opens the connection
  for (auto _ : state) get(state, client);
}
BENCHMARK(BM_ApiClientGetKeptConnection)->UseRealTime();

// A write goes on a connection of its own (a dropped one must not be sent
// again unasked); the reads of the same command keep theirs.
void BM_ApiClientPostThenThreeGets(benchmark::State& state) {
  orvel::ApiClient client = make_client();
  get(state, client);  // opens the connection
  for (auto _ : state) {
    auto r = orvel::block_on([&] { return client.post({"v1", "tamsy", "me"}, nlohmann::ordered_json::object()); });
    if (!r || r->status != 200) state.SkipWithError("request failed");
    for (int i = 0; i < 3; ++i) get(state, client);
  }
}
BENCHMARK(BM_ApiClientPostThenThreeGets)->UseRealTime();

void BM_ApiClientGetNewClient(benchmark::State& state) {
  for (auto _ : state) get(state, make_client());
}
BENCHMARK(BM_ApiClientGetNewClient)->UseRealTime();

void BM_CurlProcessGet(benchmark::State& state) {
  orvel::ProcessRequest proc;
  proc.argv = {"curl", "-s", service->base_url() + "/v1/tamsy/me"};
  proc.stdout_mode = orvel::OutputMode::Capture;
  for (auto _ : state) {
    auto r = orvel::run_process(proc);
    if (!r || !r->success()) state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlProcessGet)->UseRealTime();

void BM_OrvelWhoamiProcess(benchmark::State& state) {
  orvel::bench::run_process_bench(state, {orvel_binary, "whoami"});
}
void BM_CurlWhoamiProcess(benchmark::State& state) {
  orvel::bench::run_process_bench(state, {"curl", "-s", service->base_url() + "/internal/whoami"});
}
ORVEL_PROCESS_BENCHMARK(BM_OrvelWhoamiProcess, 41);
ORVEL_PROCESS_BENCHMARK(BM_CurlWhoamiProcess, 41);

class RatioReporter : public orvel::bench::MedianReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    MedianReporter::ReportRuns(runs);
  }

 private:
  void print_figures() override {
    const double curl = seconds_["BM_CurlProcessGet/real_time"];
    if (curl > 0) {
      for (const char* name : {"BM_ApiClientGetKeptConnection/real_time", "BM_ApiClientGetNewClient/real_time"})
        if (seconds_.count(name)) printf("ratio %s / curl -s: %.2f\n", name, seconds_[name] / curl);
    }
    if (has_medians({"BM_OrvelWhoamiProcess", "BM_CurlWhoamiProcess"})) {
      const double orvel = median_ms("BM_OrvelWhoamiProcess");
      const double same_url = median_ms("BM_CurlWhoamiProcess");
      printf("orvel whoami: median %.2f ms, curl -s same URL %.2f ms, ratio %.2f\n", orvel, same_url,
             orvel / same_url);
    }
  }

  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  orvel_binary = orvel::bench::orvel_binary_from_args(argc, argv);
  if (orvel_binary.empty()) return 1;
  orvel::testing::FakeService fake;
  fake.on("GET", "/v1/tamsy/me", orvel::testing::FakeReply::json(200, R"({"handle":"bench","id":1})"));
  fake.on("POST", "/v1/tamsy/me", orvel::testing::FakeReply::json(200, R"({"handle":"bench","id":1})"));
  fake.on("GET", "/internal/whoami",
          orvel::testing::FakeReply::json(200, R"({"username":"bench","user_id":"u-1","actor_kind":"user"})"));
  service = &fake;
  orvel::bench::BenchEnvironment environment(fake, "client");
  if (!environment.ok()) return 1;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// One GET of a small JSON reply from the loopback fake service: through
// ApiClient with a kept connection (the later requests of a command), through
// a fresh ApiClient (a command's first request: client, runtime, connection),
// and through `curl -s` started as a process, the reference. Prints the
// ratios to curl at the end.
//   build-test/bench/client_bench [--benchmark_min_time=...]

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/base/subprocess.h"
#include "src/client/api_client.h"
#include "src/program/block_on.h"
#include "test/support/fake_service.h"

namespace {

orvel::testing::FakeService* service = nullptr;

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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double curl = seconds_["BM_CurlProcessGet/real_time"];
    if (curl <= 0) return;
    for (const char* name : {"BM_ApiClientGetKeptConnection/real_time", "BM_ApiClientGetNewClient/real_time"})
      if (seconds_.count(name)) printf("ratio %s / curl -s: %.2f\n", name, seconds_[name] / curl);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "orvel-client-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  orvel::testing::FakeService fake;
  fake.on("GET", "/v1/tamsy/me", orvel::testing::FakeReply::json(200, R"({"handle":"bench","id":1})"));
  service = &fake;
  setenv("HOME", home.c_str(), 1);
  setenv("ORVEL_HOME", home.c_str(), 1);
  for (const char* var : {"ORVEL_BASE_URL", "ORVEL_AUTH_BASE_URL", "ORVEL_TAMSY_BASE_URL", "ORVEL_QUARIN_BASE_URL"})
    setenv(var, fake.base_url().c_str(), 1);
  for (const char* proxy : {"http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}

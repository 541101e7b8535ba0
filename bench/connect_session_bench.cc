// `orvel tamsy connect` serving jobs through the fake Tamsy host on
// loopback, as a busy host drives it: N jobs dispatched at once, each
// reading a 1 KiB file and listing its folder in two turns before it
// answers, the whole batch twenty times over in one session. With 1, 8, 64,
// 200 and 500 jobs at a time it reports the tool calls per second, the p50
// and p99 of a turn's round trip (from the host's tool-use response leaving
// to the job's next turn arriving: the turn's two calls and the client's
// queues) and the client's peak resident memory. A batch in which any ack,
// turn, tool message, result or cleanup went missing or came twice stops the
// benchmark with the faults.
//   build-bench/bench/connect_session_bench [path/to/orvel]
// The release build's program by default (build the release preset first);
// give the sanitized one's path to bench that instead.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/process_bench.h"
#include "test/support/fake_tamsy_host.h"
#include "test/support/frame_builders.h"
#include "test/support/job_swarm.h"
#include "test/support/orvel_process.h"
#include "test/support/source_builders.h"

namespace {

namespace ps = orvel::plexa::source;
namespace ts = orvel::test_support;
using Clock = std::chrono::steady_clock;

constexpr int kToolTurns = 2;  // two calls each: four calls a job
constexpr int kRounds = 20;

std::string orvel_binary;

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double percentile_us(const std::vector<Clock::duration>& values, double p) {
  return std::chrono::duration<double, std::micro>(orvel::bench::percentile(values, p)).count();
}

void BM_ConnectToolCalls(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  if (orvel_binary.empty()) {
    state.SkipWithError("no orvel binary");
    return;
  }
  for (auto _ : state) {
    orvel::testing::Sandbox sandbox;
    sandbox.use_binary(orvel_binary);
    orvel::testing::FakeTamsyHost host;
    sandbox.use_services(host.service());
    sandbox.set_env("ORVEL_TOKEN", "bench-token");
    const std::filesystem::path folder = sandbox.root() / "notes";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a.md") << std::string(1023, 'x') << "\n";
    orvel::testing::SourceJson source;
    source.id = ts::kSourceId;
    host.set_sources(orvel::testing::FakeReply::json(200, orvel::testing::source_list_json({source})));
    nlohmann::ordered_json map = {{"schema", 1},
                                  {"sources", {{ts::kSourceId, {{"root", folder.string()}, {"kind", "directory"}}}}}};
    std::ofstream(sandbox.root() / "orvel-home" / "source-path-map.json") << map.dump();
    auto swarm = std::make_shared<orvel::testing::JobSwarm>(host.signer(), kToolTurns, "a.md");
    host.set_responder([swarm](const orvel::testing::ClientMessage& m) { return swarm->respond(m); });

    orvel::testing::OrvelProcess process(sandbox, {"tamsy", "connect"});
    if (!process.wait_for_output("attached.")) {
      state.SkipWithError(("did not attach: " + process.err()).c_str());
      return;
    }
    const auto start = Clock::now();
    bool finished = true;
    for (int round = 0; round < kRounds && finished; ++round) {
      for (int i = 0; i < jobs; ++i)
        host.send(swarm->dispatch("job-" + std::to_string(round) + "-" + std::to_string(i)));
      finished = swarm->wait_until_all_cleaned_up(std::chrono::minutes(5));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = peak_rss_kib(process.pid());
    process.interrupt();
    process.wait();
    const std::vector<std::string> faults = swarm->faults();
    if (!finished || !faults.empty()) {
      std::string report = finished ? "frames went missing or came twice:" : "the jobs did not finish:";
      for (std::size_t i = 0; i < faults.size() && i < 10; ++i) report += "\n  " + faults[i];
      state.SkipWithError(report.c_str());
      return;
    }
    const std::vector<Clock::duration> trips = swarm->round_trips();
    state.counters["calls_per_s"] = static_cast<double>(swarm->calls_answered()) / seconds;
    state.counters["p50_us"] = percentile_us(trips, 0.50);
    state.counters["p99_us"] = percentile_us(trips, 0.99);
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
  }
}
BENCHMARK(BM_ConnectToolCalls)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Arg(200)
    ->Arg(500)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  orvel_binary = orvel::bench::orvel_binary_from_args(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

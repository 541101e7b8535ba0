// `orvel tamsy connect` serving jobs through the fake Tamsy host on
// loopback: each job reads a 1 KiB file once per turn. With 1 and then 8
// jobs at a time it reports the tool calls per second, the p50 and p99 of a
// call's round trip (from the host's response leaving to the next turn
// arriving) and the client's peak resident memory.
//   build-test/bench/connect_session_bench

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "lib/plexa-source-client/ports/clock.h"
#include "test/support/fake_tamsy_host.h"
#include "test/support/frame_builders.h"
#include "test/support/orvel_process.h"
#include "test/support/source_builders.h"

namespace {

namespace ps = orvel::plexa::source;
namespace ts = orvel::test_support;
using Clock = std::chrono::steady_clock;

constexpr int kCallsPerJob = 40;  // within the builders' budget of 50

std::string rfc3339(std::chrono::system_clock::time_point t) {
  return orvel::source_client::format_rfc3339_seconds(std::chrono::floor<std::chrono::seconds>(t));
}

ps::SourceJobDispatchV1 dispatch(const ts::TestSigner& signer, const std::string& job_id) {
  ps::SourceCapabilityClaimsV1 claims = ts::make_claims();
  const auto now = std::chrono::system_clock::now();
  claims.issued_at = rfc3339(now - std::chrono::minutes(1));
  claims.expires_at = rfc3339(now + std::chrono::hours(1));
  ps::SourceJobDispatchV1 d = ts::make_dispatch(signer);
  d.job_id = job_id;
  d.capabilities = {signer.envelope(claims)};
  return d;
}

// The host's model: one read of a.md per turn, then an answer.
class Model {
 public:
  std::vector<ps::SourceFrameV1> respond(const orvel::testing::ClientMessage& message) {
    if (!message.frame) return {};
    const auto* job = std::get_if<ps::SourceJobFrameV1>(&*message.frame);
    const auto* turn = job ? std::get_if<ps::SourceJobModelTurnV1>(job) : nullptr;
    if (!turn) return {};
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (auto sent = sent_.find(turn->job_id); sent != sent_.end()) round_trips_.push_back(now - sent->second);
    ps::SourceJobModelResponseV1 response;
    response.job_id = turn->job_id;
    response.turn_id = turn->turn_id;
    if (++turns_[turn->job_id] <= kCallsPerJob) {
      ps::SourceToolCallV1 call = ts::make_tool_call("c-" + std::to_string(turns_[turn->job_id]));
      call.arguments = ps::SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt};
      response.stop = ps::SourceJobStopV1::tool_use;
      response.tool_calls = {call};
      sent_[turn->job_id] = Clock::now();
    } else {
      response.text = "done";
      response.stop = ps::SourceJobStopV1::end_turn;
      sent_.erase(turn->job_id);
    }
    return {ps::SourceFrameV1(ps::SourceJobFrameV1(std::move(response)))};
  }

  std::vector<Clock::duration> round_trips() {
    std::lock_guard lock(mutex_);
    return round_trips_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> turns_;
  std::map<std::string, Clock::time_point> sent_;
  std::vector<Clock::duration> round_trips_;
};

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double percentile_us(std::vector<Clock::duration> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return std::chrono::duration<double, std::micro>(values[at]).count();
}

void BM_ConnectToolCalls(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    orvel::testing::Sandbox sandbox;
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
    Model model;
    host.set_responder([&](const orvel::testing::ClientMessage& m) { return model.respond(m); });

    orvel::testing::OrvelProcess process(sandbox, {"tamsy", "connect"});
    if (!process.wait_for_output("attached.")) {
      state.SkipWithError(("did not attach: " + process.err()).c_str());
      return;
    }
    const auto start = Clock::now();
    for (int i = 0; i < jobs; ++i) host.send(ps::SourceFrameV1(ps::SourceJobFrameV1(dispatch(host.signer(), "job-" + std::to_string(i)))));
    const bool finished = host.wait_for(
        [&](const std::vector<orvel::testing::ClientMessage>& all) {
          int results = 0;
          for (const auto& m : all)
            if (m.text.find(R"({"job":{"result")") == 0) ++results;
          return results >= jobs;
        },
        std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = peak_rss_kib(process.pid());
    process.interrupt();
    process.wait();
    if (!finished) {
      state.SkipWithError("the jobs did not finish");
      return;
    }
    const std::vector<Clock::duration> trips = model.round_trips();
    state.counters["calls_per_s"] = static_cast<double>(jobs * kCallsPerJob) / seconds;
    state.counters["p50_us"] = percentile_us(trips, 0.50);
    state.counters["p99_us"] = percentile_us(trips, 0.99);
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
  }
}
BENCHMARK(BM_ConnectToolCalls)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

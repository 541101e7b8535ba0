// Wall time of one `orvel persona ensure` run of the built binary against
// the loopback fakes of the auth host and the code-review service: on a
// ready machine (two lookups and a whoami) and on a run that mints, stores
// and confirms a new token. The services answer at once, so the figure is
// the command's own overhead: start-up, lock, store, Git and the report.
// Prints the median of the repetitions in milliseconds.
//   build-bench/bench/persona_ensure_bench

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "test/support/fake_persona_host.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace {

using orvel::testing::FakePersonaHost;
using orvel::testing::FakeService;
using orvel::testing::Sandbox;

std::int64_t in_days(std::int64_t days) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return now.count() + days * 86'400;
}

// `token_expiry` is that of every minted token: far away, the stored token
// is reused; in the past, every run mints anew.
void run_ensure(benchmark::State& state, std::int64_t token_expiry, const char* action) {
  Sandbox sandbox;
  FakeService auth, review;
  FakePersonaHost host(auth, review, "me@example.com");
  sandbox.use_services(review);
  sandbox.set_env("ORVEL_AUTH_BASE_URL", auth.base_url());
  sandbox.set_env("ORVEL_TEST_HOSTNAME", "bench");
  sandbox.link_tool("git");
  orvel::testing::run_orvel(sandbox, {"auth", "set", "parent-tok"});
  host.add_persona({"p-1", "reviewer", "me+reviewer@example.com", true, false});
  host.set_mint_expires_at(token_expiry);
  const std::vector<std::string> args = {"--json", "persona", "ensure", "reviewer", "--no-harness-config"};
  orvel::testing::run_orvel(sandbox, args);  // the first run mints and installs the Git helper
  for (auto _ : state) {
    orvel::testing::OrvelRun run = orvel::testing::run_orvel(sandbox, args);
    if (run.status != 0 || run.out.find(action) == std::string::npos) {
      state.SkipWithError(("ensure failed: " + run.err).c_str());
      break;
    }
  }
}

void BM_EnsureReadyMachine(benchmark::State& state) { run_ensure(state, in_days(30), "\"reused\""); }
void BM_EnsureMinting(benchmark::State& state) { run_ensure(state, 1, "\"minted\""); }

BENCHMARK(BM_EnsureReadyMachine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EnsureMinting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

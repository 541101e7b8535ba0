// Microseconds of one authorised in-process source.read of a 4 KiB file:
// envelope verification, budget check, the held root's checks, admission,
// confined read, hash, ledger and evidence, as a run executes it. Beside it, the bare envelope
// verification, so the share of the tool itself is plain (compare with
// capability_bench's BM_EnvelopeVerification).
#include <benchmark/benchmark.h>

#include <memory>

#include "lib/plexa-source-client/runs/authorization.h"
#include "lib/plexa-source-client/runs/run.h"
#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "test/support/frame_builders.h"
#include "test/support/test_signer.h"

namespace {

using namespace orvel::source_client;
namespace ts = orvel::test_support;

struct BenchRun {
  ts::TestSigner signer;
  testing::TempTree tree;
  SourcePorts ports{std::make_shared<OsFileSystem>(), std::make_shared<testing::FixedRandomSource>(),
                    std::make_shared<testing::FixedClock>(*parse_rfc3339_instant("2026-03-01T10:30:00Z"))};
  std::unique_ptr<RunState> run;
  orvel::plexa::source::SourceToolCallV1 call = ts::make_tool_call();

  BenchRun() {
    std::string text;
    while (text.size() < 4096) text += "a line of ordinary note text, long enough to look real\n";
    text.resize(4096);
    tree.write("notes/today.md", text);
    const auto dispatch = ts::make_dispatch(signer);
    RunAuthority authority;
    authority.keys = *parse_capability_keys({signer.capability_key()});
    authority.client_id = ts::kClientId;
    authority.capabilities = dispatch.capabilities;
    authority.allowed_tools = dispatch.tool_policy.allowed_tools;
    authority.budget = dispatch.tool_policy.budget;
    authority.veltrin_run_id = dispatch.correlation.veltrin_run_id;
    authority.attempt_id = dispatch.correlation.attempt_id;
    auto policy = compile_adapter_policy({}, orvel::plexa::source::SourceKindV1::directory);
    std::vector<GrantedSource> sources;
    sources.push_back({std::nullopt, ts::kSourceId, tree.root(), std::move(policy).value(), ts::kRevisionId,
                       orvel::plexa::source::SourceKindV1::directory});
    // Held as a session holds the sources it attached: every call then
    // checks that the root's path still names it.
    sources.back().held_root = ports.file_system->hold_root(tree.root());
    run = std::make_unique<RunState>(build_run_grants(dispatch, std::move(authority), std::move(sources), {}));
  }
};

void BM_AuthorisedSourceRead4KiB(benchmark::State& state) {
  BenchRun b;
  for (auto _ : state) {
    ToolOutcome outcome = run_tool_call(*b.run, b.call, b.ports);
    if (!outcome) state.SkipWithError(outcome.error().error.message.c_str());
    benchmark::DoNotOptimize(outcome);
    // Keep the run within its budget and its lists small: the cost measured
    // is one call's, not a growing run's.
    b.run->budget.with([](BudgetLedger& l) { l.tool_calls = 0, l.returned_bytes = 0; });
    b.run->evidence.with([](auto& v) { v.clear(); });
    b.run->transcript.with([](auto& v) { v.clear(); });
  }
}
BENCHMARK(BM_AuthorisedSourceRead4KiB)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeVerificationAlone(benchmark::State& state) {
  BenchRun b;
  const UtcTime now = b.ports.clock->now();
  for (auto _ : state) {
    auto verified = verify_capability_envelope(b.run->authority.keys, ts::kClientId, b.run->authority.capabilities[0],
                                               now);
    if (!verified) state.SkipWithError(verified.error().message.c_str());
    benchmark::DoNotOptimize(verified);
  }
}
BENCHMARK(BM_EnvelopeVerificationAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

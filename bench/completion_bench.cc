// Cost of `orvel completion <shell>` without process start: building the root
// tree, reducing it and writing the script.

#include <benchmark/benchmark.h>

#include <sstream>

#include "src/app/root.h"
#include "src/cli/completion/run_completion.h"

namespace {

void BM_Completion(benchmark::State& state) {
  const auto shell = static_cast<orvel::cli::Shell>(state.range(0));
  state.SetLabel(orvel::cli::value_name(shell));
  for (auto _ : state) {
    std::ostringstream out;
    orvel::cli::run_completion(shell, orvel::cli::build_root_command(), "orvel", out);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_Completion)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

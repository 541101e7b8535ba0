// What every run of the program pays before its command starts: building the
// whole command tree and parsing one command line with it.

#include <benchmark/benchmark.h>

#include "src/app/root.h"

namespace {

void BM_BuildTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvel::cli::build_root_command());
}
BENCHMARK(BM_BuildTree);

void BM_BuildAndParse(benchmark::State& state) {
  const std::vector<std::string> argv{"orvel", "--json", "tamsy", "comment", "list", "--sort",
                                      "new"};
  for (auto _ : state) {
    auto root = orvel::cli::build_root_command();
    benchmark::DoNotOptimize(orvel::cli::parse_cli(root, argv, "orvel"));
  }
}
BENCHMARK(BM_BuildAndParse);

void BM_RootHelp(benchmark::State& state) {
  const std::vector<std::string> argv{"orvel", "--help"};
  for (auto _ : state) {
    auto root = orvel::cli::build_root_command();
    benchmark::DoNotOptimize(orvel::cli::parse_cli(root, argv, "orvel"));
  }
}
BENCHMARK(BM_RootHelp);

}  // namespace

BENCHMARK_MAIN();

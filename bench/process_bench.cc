/*
 * Implements the helpers that process benches share. The binary to time comes from argv or from
 * the release build path. BenchEnvironment's constructor changes this process's own environment
 * variables, and its destructor deletes the temporary home it made. run_process_bench starts one
 * captured process per iteration. MedianReporter records each benchmark's median real time as rows
 * arrive, then calls the subclass's print_figures once the console table is finished.
 */
#include "bench/process_bench.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"

namespace orvel::bench {

std::string orvel_binary_from_args(int& argc, char**& argv) {
  std::string binary = ORVEL_RELEASE_BINARY;
  // A first argument that does not start with '-' is taken as the binary and dropped from argv, so
  // benchmark::Initialize sees only its own flags: {bench, /x/orvel, --benchmark_filter=ls}
  // becomes {bench, --benchmark_filter=ls} with argc 2.
  if (argc > 1 && argv[1][0] != '-') {
    binary = argv[1];
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  if (!std::filesystem::exists(binary)) {
    fprintf(stderr, "no orvel binary at %s; build the release preset first\n", binary.c_str());
    return "";
  }
  return binary;
}

BenchEnvironment::BenchEnvironment(const testing::FakeService& fake, const std::string& name) {
  std::string home = (std::filesystem::temp_directory_path() / ("orvel-" + name + "-bench-XXXXXX")).string();
  // mkdtemp fills in the trailing XXXXXX in place, so it needs the string's writable buffer; if it
  // fails, home_ stays empty, ok() is false and no variable is set.
  if (!mkdtemp(home.data())) return;
  home_ = home;
  for (const char* var : {"HOME", "ORVEL_HOME", "XDG_CONFIG_HOME"}) setenv(var, home_.c_str(), 1);
  setenv("ORVEL_TOKEN", "bench-token", 1);
  setenv("ORVEL_NO_UPDATE_CHECK", "1", 1);
  for (const char* var : {"ORVEL_BASE_URL", "ORVEL_AUTH_BASE_URL", "ORVEL_TAMSY_BASE_URL", "ORVEL_QUARIN_BASE_URL"})
    setenv(var, fake.base_url().c_str(), 1);
  for (const char* var : {"ORVEL_AGENT", "http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(var);
}

BenchEnvironment::~BenchEnvironment() {
  std::error_code ignored;
  // Checking ok() first means a failed mkdtemp never passes an empty path to remove_all; removal
  // errors are ignored because a destructor cannot report them.
  if (ok()) std::filesystem::remove_all(home_, ignored);
}

void run_process_bench(benchmark::State& state, std::vector<std::string> argv) {
  ProcessRequest proc;
  proc.argv = std::move(argv);
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  for (auto _ : state) {
    auto r = run_process(proc);
    // A run that cannot start, or that exits unsuccessfully, skips the benchmark and stops the
    // loop.
    if (!r || !r->success()) {
      state.SkipWithError(r ? r->err.c_str() : "could not start the process");
      break;
    }
  }
}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  // Only the median aggregate row is kept, under its function name.
  for (const Run& run : runs)
    if (run.aggregate_name == "median") median_ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
  ConsoleReporter::ReportRuns(runs);
}

void MedianReporter::Finalize() {
  // The base table is finished first, so the figures print below it.
  ConsoleReporter::Finalize();
  print_figures();
}

bool MedianReporter::has_medians(std::initializer_list<const char*> names) const {
  for (const char* name : names)
    if (!median_ms_.count(name)) return false;
  return true;
}

double MedianReporter::median_ms(const std::string& name) const {
  auto it = median_ms_.find(name);
  return it == median_ms_.end() ? 0.0 : it->second;
}

}  // namespace orvel::bench

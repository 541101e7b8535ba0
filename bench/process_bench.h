#pragma once

// What the benches that time `orvel` as a user starts it share: which
// binary runs, the environment it runs in, one process per repetition, and
// the medians printed at the end.

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace orvel::testing {
class FakeService;
}

namespace orvel::bench {

/// The program to time: a path given as the first argument (taken out of
/// argv so that the benchmark flags stay), else the release build's, since
/// the sanitized test build would time the sanitizers. Empty, after saying
/// why on standard error, when there is no such file.
std::string orvel_binary_from_args(int& argc, char**& argv);

/// A throwaway home with a token, every service pointed at `fake`, no
/// proxy, no agent and no update check, inherited by every process the
/// bench starts; the home goes when this does.
class BenchEnvironment {
 public:
  BenchEnvironment(const testing::FakeService& fake, const std::string& name);
  ~BenchEnvironment();
  BenchEnvironment(const BenchEnvironment&) = delete;
  BenchEnvironment& operator=(const BenchEnvironment&) = delete;

  bool ok() const { return !home_.empty(); }

 private:
  std::string home_;
};

/// The value below which a share `p` (0 to 1) of `values` lies; zero for
/// none.
inline std::chrono::steady_clock::duration percentile(std::vector<std::chrono::steady_clock::duration> values,
                                                      double p) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

/// Runs `argv` once per iteration; a failed run stops the benchmark with
/// its standard error.
void run_process_bench(benchmark::State& state, std::vector<std::string> argv);

/// Keeps each benchmark's median real time in milliseconds and prints the
/// bench's own figures after the table.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 protected:
  bool has_medians(std::initializer_list<const char*> names) const;
  /// 0 when the benchmark did not run.
  double median_ms(const std::string& name) const;
  virtual void print_figures() = 0;

 private:
  std::map<std::string, double> median_ms_;
};

}  // namespace orvel::bench

// One process per repetition; the median of the repetitions is the figure.
#define ORVEL_PROCESS_BENCHMARK(fn, repetitions)                                                  \
  BENCHMARK(fn)->Iterations(1)->Repetitions(repetitions)->ReportAggregatesOnly(true)->UseRealTime() \
      ->Unit(benchmark::kMillisecond)

// `orvel tamsy feed` of a 50-card page from the loopback fake, as the user
// runs it: the release binary started as a process, in text and with
// `--json`, beside `orvel --version` (start-up alone) and `curl -s` of the
// same URL (the request alone). Prints the median of each in milliseconds
// and the local overhead of the feed (feed minus curl).
//   build-test/bench/tamsy_bench [path/to/release/orvel] [--benchmark_repetitions=N]
// The default binary is build/src/orvel: build the release preset first.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"
#include "test/support/verdict_builders.h"

namespace {

std::string orvel_binary = ORVEL_RELEASE_BINARY;
std::vector<std::pair<std::string, std::optional<std::string>>> child_env;
std::string feed_url;

void run(benchmark::State& state, std::vector<std::string> argv) {
  orvel::ProcessRequest proc;
  proc.argv = std::move(argv);
  proc.env = child_env;
  proc.stdout_mode = orvel::OutputMode::Capture;
  proc.stderr_mode = orvel::OutputMode::Capture;
  for (auto _ : state) {
    auto r = orvel::run_process(proc);
    if (!r || !r->success()) {
      state.SkipWithError(r ? r->err.c_str() : "could not start the process");
      break;
    }
  }
}

void BM_OrvelVersion(benchmark::State& state) { run(state, {orvel_binary, "--version"}); }
void BM_CurlFeed(benchmark::State& state) { run(state, {"curl", "-s", feed_url}); }
void BM_OrvelFeed(benchmark::State& state) { run(state, {orvel_binary, "tamsy", "feed"}); }
void BM_OrvelFeedJson(benchmark::State& state) { run(state, {orvel_binary, "--json", "tamsy", "feed"}); }

// One process per repetition; the median of the repetitions is the figure.
#define ORVEL_PROCESS_BENCHMARK(fn) \
  BENCHMARK(fn)->Iterations(1)->Repetitions(41)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond)
ORVEL_PROCESS_BENCHMARK(BM_OrvelVersion);
ORVEL_PROCESS_BENCHMARK(BM_CurlFeed);
ORVEL_PROCESS_BENCHMARK(BM_OrvelFeed);
ORVEL_PROCESS_BENCHMARK(BM_OrvelFeedJson);

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median") median_ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ms = [&](const char* name) { return median_ms_.count(name) ? median_ms_[name] : 0.0; };
    printf("median orvel --version           %7.2f ms\n", ms("BM_OrvelVersion"));
    printf("median curl -s (feed URL)        %7.2f ms\n", ms("BM_CurlFeed"));
    printf("median orvel tamsy feed          %7.2f ms  (local overhead %.2f ms)\n", ms("BM_OrvelFeed"),
           ms("BM_OrvelFeed") - ms("BM_CurlFeed"));
    printf("median orvel --json tamsy feed   %7.2f ms  (local overhead %.2f ms)\n", ms("BM_OrvelFeedJson"),
           ms("BM_OrvelFeedJson") - ms("BM_CurlFeed"));
  }

 private:
  std::map<std::string, double> median_ms_;
};

std::string fifty_card_page() {
  std::vector<orvel::testing::CardJson> cards(50);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    orvel::testing::CardJson& c = cards[i];
    c.id = "v-" + std::to_string(i);
    c.headline = "Will the " + std::to_string(i) + "th quarter's rates fall below the forecast of the panel?";
    c.confidence = static_cast<std::int64_t>(i);
    c.confidence_label = "likely";
    c.for_count = static_cast<std::int64_t>(i * 3);
    c.comment_count = static_cast<std::int64_t>(i);
    c.created_at = "2026-01-05T10:00:00Z";
    c.extra["freeform"] = orvel::testing::freeform_ranking_json();
  }
  return orvel::testing::feed_json(cards, true, "c2");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') {
    orvel_binary = argv[1];
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  if (!std::filesystem::exists(orvel_binary)) {
    fprintf(stderr, "no orvel binary at %s; build the release preset first\n", orvel_binary.c_str());
    return 1;
  }
  std::string home = (std::filesystem::temp_directory_path() / "orvel-tamsy-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  orvel::testing::FakeService fake;
  fake.on("GET", "/v1/tamsy/feed", orvel::testing::FakeReply::json(200, fifty_card_page()));
  feed_url = fake.base_url() + "/v1/tamsy/feed?sort=new";
  child_env = {{"HOME", home}, {"ORVEL_HOME", home}, {"XDG_CONFIG_HOME", home}, {"ORVEL_TOKEN", "bench"},
               {"http_proxy", std::nullopt}, {"all_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt}};
  for (const char* var : {"ORVEL_BASE_URL", "ORVEL_AUTH_BASE_URL", "ORVEL_TAMSY_BASE_URL", "ORVEL_QUARIN_BASE_URL"})
    child_env.emplace_back(var, fake.base_url());

  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}

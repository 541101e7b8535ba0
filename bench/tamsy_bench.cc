// `orvel tamsy feed` of a 50-card page and `orvel tamsy quorum list` of a
// page of 10 quorums from the loopback fake, as the user runs them: the
// release binary started as a process, in text and with `--json`, beside `orvel --version` (start-up alone) and `curl -s` of the
// feed URL (the request alone). Prints the median of each in milliseconds
// and the local overhead of the feed (feed minus curl).
//   build-bench/bench/tamsy_bench [path/to/release/orvel] [--benchmark_repetitions=N]
// The default binary is build/src/orvel: build the release preset first.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/process_bench.h"
#include "test/support/fake_service.h"
#include "test/support/quorum_builders.h"
#include "test/support/verdict_builders.h"

namespace {

using orvel::bench::run_process_bench;

std::string orvel_binary;
std::string feed_url;

void BM_OrvelVersion(benchmark::State& state) { run_process_bench(state, {orvel_binary, "--version"}); }
void BM_CurlFeed(benchmark::State& state) { run_process_bench(state, {"curl", "-s", feed_url}); }
void BM_OrvelFeed(benchmark::State& state) { run_process_bench(state, {orvel_binary, "tamsy", "feed"}); }
void BM_OrvelFeedJson(benchmark::State& state) { run_process_bench(state, {orvel_binary, "--json", "tamsy", "feed"}); }
void BM_OrvelQuorumList(benchmark::State& state) {
  run_process_bench(state, {orvel_binary, "tamsy", "quorum", "list"});
}
void BM_OrvelQuorumListJson(benchmark::State& state) {
  run_process_bench(state, {orvel_binary, "--json", "tamsy", "quorum", "list"});
}

ORVEL_PROCESS_BENCHMARK(BM_OrvelVersion, 41);
ORVEL_PROCESS_BENCHMARK(BM_CurlFeed, 41);
ORVEL_PROCESS_BENCHMARK(BM_OrvelFeed, 41);
ORVEL_PROCESS_BENCHMARK(BM_OrvelFeedJson, 41);
ORVEL_PROCESS_BENCHMARK(BM_OrvelQuorumList, 41);
ORVEL_PROCESS_BENCHMARK(BM_OrvelQuorumListJson, 41);

class FigureReporter : public orvel::bench::MedianReporter {
  void print_figures() override {
    printf("median orvel --version           %7.2f ms\n", median_ms("BM_OrvelVersion"));
    printf("median curl -s (feed URL)        %7.2f ms\n", median_ms("BM_CurlFeed"));
    printf("median orvel tamsy feed          %7.2f ms  (local overhead %.2f ms)\n", median_ms("BM_OrvelFeed"),
           median_ms("BM_OrvelFeed") - median_ms("BM_CurlFeed"));
    printf("median orvel --json tamsy feed   %7.2f ms  (local overhead %.2f ms)\n", median_ms("BM_OrvelFeedJson"),
           median_ms("BM_OrvelFeedJson") - median_ms("BM_CurlFeed"));
    printf("median orvel tamsy quorum list   %7.2f ms\n", median_ms("BM_OrvelQuorumList"));
    printf("median orvel --json quorum list  %7.2f ms\n", median_ms("BM_OrvelQuorumListJson"));
  }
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

std::string ten_quorum_page() {
  std::vector<orvel::testing::SummaryJson> quorums(10);
  for (std::size_t i = 0; i < quorums.size(); ++i) {
    quorums[i].id = "q-" + std::to_string(i);
    quorums[i].prompt = "Will the " + std::to_string(i) + "th quarter's rates fall below the forecast of the panel?";
  }
  return orvel::testing::list_json(quorums, 0, 25);
}

}  // namespace

int main(int argc, char** argv) {
  orvel_binary = orvel::bench::orvel_binary_from_args(argc, argv);
  if (orvel_binary.empty()) return 1;
  orvel::testing::FakeService fake;
  fake.on("GET", "/v1/tamsy/feed", orvel::testing::FakeReply::json(200, fifty_card_page()));
  fake.on("GET", "/v1/tamsy/quorums", orvel::testing::FakeReply::json(200, ten_quorum_page()));
  feed_url = fake.base_url() + "/v1/tamsy/feed?sort=new";
  orvel::bench::BenchEnvironment environment(fake, "tamsy");
  if (!environment.ok()) return 1;

  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

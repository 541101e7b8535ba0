// Rendering a knowledge-base map of 25,000 entries (the most a map's walk
// collects) within 98,304 bytes (the most one message carries), so that the
// map is cut among its file lines. The time column is the milliseconds of
// one render; the goal is under 20 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/plexa-kb-map/render_map.h"

namespace {

namespace km = orvel::kb_map;

// 1,000 directories of 24 files each, plus the directories themselves,
// given in reverse order so that the render's sorting has work to do.
std::vector<km::MapEntry> entries() {
  std::vector<km::MapEntry> all;
  for (int d = 0; d < 1000; ++d) {
    const std::string directory = "area-" + std::to_string(d / 100) + "/topic-" + std::to_string(d);
    if (d % 100 == 0) all.push_back({"area-" + std::to_string(d / 100), 0, true});
    all.push_back({directory, 0, true});
    for (int f = 0; f < 24 && all.size() < 25'000; ++f)
      all.push_back({directory + "/note-" + std::to_string(f) + ".md", 1'000u + f, false});
  }
  return {all.rbegin(), all.rend()};
}

void BM_RenderMap(benchmark::State& state) {
  const std::vector<km::MapEntry> input = entries();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto map = km::render_map(input, 98'304);
    if (!map.ok()) {
      state.SkipWithError(map.error().message().c_str());
      return;
    }
    bytes = map->size();
    benchmark::DoNotOptimize(map);
  }
  state.counters["entries"] = static_cast<double>(input.size());
  state.counters["map_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

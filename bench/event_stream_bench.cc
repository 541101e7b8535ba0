// The quorum event-stream reader over inputs of two sizes, fed in large and
// in one-byte pieces: its speed in MB/s and the time ratio of the larger
// input to the smaller (about 4 for a fourfold input when the reading is
// linear; a quadratic reader shows about 16).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/tamsy/cards/event_stream.h"

namespace {

using namespace orvel;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string small_events(std::size_t bytes) {
  std::string stream;
  for (std::int64_t seq = 1; stream.size() < bytes; ++seq)
    stream += "id: " + std::to_string(seq) + "\nevent: status\ndata: {\"at\":\"2026-01-02T03:04:05Z\",\"payload\":" +
              std::to_string(seq * 7) + "}\n\n";
  return stream;
}

std::string one_event(std::size_t bytes) { return "data: " + std::string(bytes - 8, 'x') + "\n\n"; }

// Seconds to read `stream` in pieces of `piece` bytes, best of three.
double read_seconds(std::string_view stream, std::size_t piece, std::size_t expected_events) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    EventBuffer buffer;
    std::size_t events = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      buffer.append(stream.substr(at, piece));
      while (std::optional<WatchEvent> event = find_event_boundary(buffer)) {
        benchmark::DoNotOptimize(*event);
        ++events;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (events != expected_events) std::abort();
    if (seconds < best) best = seconds;
  }
  return best;
}

// The streams here end every event with LF LF and hold no other blank line.
std::size_t count_events(std::string_view stream) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = stream.find("\n\n", at)) != std::string_view::npos; at += 2) ++n;
  return n;
}

void report(benchmark::State& state, const char* what, std::size_t piece, const std::string& smaller,
            const std::string& larger) {
  const double small_s = read_seconds(smaller, piece, count_events(smaller));
  const double large_s = read_seconds(larger, piece, count_events(larger));
  const double small_mbs = static_cast<double>(smaller.size()) / 1e6 / small_s;
  const double large_mbs = static_cast<double>(larger.size()) / 1e6 / large_s;
  state.counters["small_MB/s"] = small_mbs;
  state.counters["large_MB/s"] = large_mbs;
  state.counters["ratio"] = large_s / small_s;
  std::printf("%s in %zu-byte pieces: %zu MiB %.1f MB/s, %zu MiB %.1f MB/s, time ratio %.2f\n", what, piece,
              smaller.size() / kMiB, small_mbs, larger.size() / kMiB, large_mbs, large_s / small_s);
}

void BM_SmallEvents(benchmark::State& state) {
  const std::string smaller = small_events(16 * kMiB);
  const std::string larger = small_events(64 * kMiB);
  for (auto _ : state) report(state, "small events", static_cast<std::size_t>(state.range(0)), smaller, larger);
}
BENCHMARK(BM_SmallEvents)->Arg(64 * 1024)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_OneLargeEvent(benchmark::State& state) {
  const std::string smaller = one_event(2 * kMiB);
  const std::string larger = one_event(8 * kMiB);
  for (auto _ : state) report(state, "one event", 4096, smaller, larger);
}
BENCHMARK(BM_OneLargeEvent)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

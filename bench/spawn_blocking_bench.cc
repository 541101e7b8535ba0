// The cost of handing one piece of blocking work to the pool and resuming on
// the runtime thread with its result, with the pool's thread already warm.
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>

#include "lib/base/async/runtime.h"

namespace {

namespace asio = boost::asio;

void BM_SpawnBlockingRoundTrip(benchmark::State& state) {
  auto runtime = std::move(*orvel::async::Runtime::create());
  runtime->run([&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      int value = co_await orvel::async::spawn_blocking([] { return 1; });
      benchmark::DoNotOptimize(value);
    }
  }());
}
BENCHMARK(BM_SpawnBlockingRoundTrip);

}  // namespace

BENCHMARK_MAIN();

#include "lib/base/freed_memory.h"

#include <malloc.h>

#include <atomic>

namespace orvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::rep kNever = Clock::time_point::min().time_since_epoch().count();

/// When the last return began, in the clock's ticks; any thread may return.
std::atomic<Clock::rep> last_return{kNever};

}  // namespace

void return_freed_memory() {
  last_return.store(Clock::now().time_since_epoch().count());
  malloc_trim(0);
}

void return_freed_memory_at_most_every(Clock::duration interval) {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep last = last_return.load();
  // Of threads that come here together, one returns.
  if ((last != kNever && now - last < interval.count()) || !last_return.compare_exchange_strong(last, now)) return;
  malloc_trim(0);
}

}  // namespace orvel

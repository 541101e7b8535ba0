#pragma once

#include <future>
#include <stdexcept>
#include <utility>

#include "lib/base/async/blocking_pool.h"

namespace orvel::source_client::testing {

/// `work`'s result, computed on a thread of a blocking pool as `tamsy
/// connect` runs a digest or a tool call, so that the work can share itself
/// out over more of the pool's threads.
template <class F>
auto on_blocking_pool(F work) {
  static async::BlockingPool pool;
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  if (!pool.submit(async::BlockingPool::Job([&task] { task(); }))) throw std::runtime_error("no blocking thread");
  return result.get();
}

}  // namespace orvel::source_client::testing

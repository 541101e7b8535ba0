#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "lib/base/async/runtime.h"

namespace orvel::async::testing {

// What every async test reaches for; a test takes it all with
// `using namespace testing;`.
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

inline std::unique_ptr<Runtime> make_runtime(const RuntimeOptions& options = {}) {
  auto runtime = Runtime::create(options);
  if (!runtime) ADD_FAILURE() << runtime.error().report();
  return std::move(*runtime);
}

/// Lets every other ready task run before the caller goes on.
inline boost::asio::awaitable<void> yield_turns(int turns = 8) {
  auto executor = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < turns; ++i) {
    boost::asio::steady_timer timer(executor, std::chrono::steady_clock::time_point::min());
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

/// Marks its flag when destroyed, to see a task's frame go.
struct DropFlag {
  explicit DropFlag(bool& flag) : flag_(&flag) {}
  DropFlag(DropFlag&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ~DropFlag() {
    if (flag_) *flag_ = true;
  }
  bool* flag_;
};

}  // namespace orvel::async::testing

#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/base/async/runtime_options.h"
#include "lib/base/error.h"

namespace orvel {

namespace detail {

/// Builds a runtime, drives `main` to its end on the calling thread and drops
/// the runtime. When the runtime cannot be built, `main` is dropped without
/// ever having run and the build error is returned.
Status run_command_future(boost::asio::awaitable<void> main,
                          const async::RuntimeOptions& options);

template <class Output>
boost::asio::awaitable<void> store_output(boost::asio::awaitable<Output> future,
                                          std::optional<Output>& output) {
  output.emplace(co_await std::move(future));
}

template <class Output, class MakeFuture>
boost::asio::awaitable<void> make_and_store_output(MakeFuture& make_future,
                                                   std::optional<Output>& output) {
  output.emplace(co_await make_future());
}

template <class Output>
Output finish(Status ran, std::optional<Output>& output) {
  if (!ran) return std::move(ran).error();
  return std::move(*output);
}

}  // namespace detail

/// Runs an asynchronous command from synchronous code: builds the command's
/// runtime, runs `future` to its end on this thread, drops the runtime (tasks
/// still pending are destroyed, blocking work already running is waited for)
/// and returns the command's own result unchanged. Its only error of its own
/// is "create async runtime", in which case no part of the command has run.
/// Never call it while a runtime is running on this thread.
template <class T>
Result<T> block_on(boost::asio::awaitable<Result<T>> future,
                   const async::RuntimeOptions& options = {}) {
  std::optional<Result<T>> output;
  Status ran = detail::run_command_future(detail::store_output(std::move(future), output), options);
  return detail::finish(std::move(ran), output);
}

/// The same for a callable that makes the future, such as a coroutine lambda
/// with captures: it is called only once the runtime exists, and kept alive
/// until the future has finished.
template <class MakeFuture>
  requires std::invocable<MakeFuture&>
typename std::invoke_result_t<MakeFuture&>::value_type block_on(
    MakeFuture&& make_future, const async::RuntimeOptions& options = {}) {
  using Output = typename std::invoke_result_t<MakeFuture&>::value_type;
  std::optional<Output> output;
  Status ran = detail::run_command_future(
      detail::make_and_store_output<Output>(make_future, output), options);
  return detail::finish(std::move(ran), output);
}

}  // namespace orvel

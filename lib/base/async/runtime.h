#pragma once

#include <chrono>
#include <exception>
#include <stdexcept>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "lib/base/async/blocking_pool.h"
#include "lib/base/async/runtime_options.h"
#include "lib/base/async/wait_slot.h"
#include "lib/base/error.h"

namespace orvel::async {

/// The scheduler one command runs in: a single-threaded io_context driven by
/// the thread that calls `run`, with its blocking pool.
///
/// Dropping it first lets blocking work that is already running finish (work
/// not yet started never starts), then destroys every task still pending
/// without resuming it. Blocking work ends first because it may borrow from
/// the frame of the task that awaits it.
class Runtime {
 public:
  /// Builds the I/O and timer drivers; fails with "create async runtime" over
  /// the operating system's error.
  static Result<std::unique_ptr<Runtime>> create(const RuntimeOptions& options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }

  /// Starts `task` detached; it first runs at the spawner's next suspension,
  /// while `run` drives the runtime. An exception escaping a task is a bug
  /// and leaves through `run`.
  void spawn(boost::asio::awaitable<void> task);

  /// Drives the runtime on the calling thread until `main` has finished, and
  /// returns at once then: other tasks stay pending. Never nested.
  void run(boost::asio::awaitable<void> main);

  const BlockingPool& blocking_pool() const { return pool_; }

 private:
  explicit Runtime(const RuntimeOptions& options);

  BlockingPool pool_;
  boost::asio::io_context context_{1};
};

/// Starts `task` detached on `executor` (see `Runtime::spawn`).
void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

/// Waits until no thread of the current runtime's blocking pool runs work,
/// at most until `deadline`: true once none does, false when some still runs
/// then. Dropping the runtime waits for running work however long it takes;
/// a command that must end in time asks first, and so tells work that is
/// finishing from work stuck where nothing can stop it (an open(2) of a
/// FIFO, a hung network file system).
boost::asio::awaitable<bool> blocking_work_ended_by(std::chrono::steady_clock::time_point deadline);

namespace detail {

/// Hands `job` to the blocking pool of the runtime behind `executor`.
Status submit_blocking(const boost::asio::any_io_executor& executor, BlockingPool::Job job);
/// Throws when the awaiting operation has already been asked to stop.
boost::asio::awaitable<void> throw_if_cancelled();

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
struct BlockingCall {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr exception;
  WaiterRef waiter;
};

}  // namespace detail

/// Runs `fn` on the blocking pool and resumes the awaiting task on its own
/// thread with `fn`'s result (an exception from `fn` is rethrown there).
///
/// Once started, the work cannot be abandoned: a cancellation of the awaiting
/// operation is ignored until `fn` returns, since `fn` may borrow from the
/// awaiting frame. When no thread can be started for it, a `Result`-returning
/// `fn` yields that error; any other `fn` throws it.
///
/// g++ 12: see lib/base/async/COROUTINES.md, rule 5.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  co_await detail::throw_if_cancelled();
  auto executor = co_await boost::asio::this_coro::executor;
  auto call = std::make_shared<detail::BlockingCall<R>>();
  auto slot = co_await detail::WaitSlot::create();
  call->waiter = slot->ref();
  Status submitted =
      detail::submit_blocking(executor, BlockingPool::Job([call, fn = std::move(fn)]() mutable {
        try {
          if constexpr (std::is_void_v<R>) {
            fn();
            call->value.emplace(true);
          } else {
            call->value.emplace(fn());
          }
        } catch (...) {
          call->exception = std::current_exception();
        }
        call->waiter.wake();
      }));
  if (!submitted) {
    if constexpr (detail::IsResult<R>::value) {
      co_return std::move(submitted).error();
    } else {
      throw std::runtime_error(submitted.error().report());
    }
  }
  co_await slot->wait(/*cancellable=*/false);
  if (call->exception) std::rethrow_exception(call->exception);
  if constexpr (!std::is_void_v<R>) co_return std::move(*call->value);
}

}  // namespace orvel::async

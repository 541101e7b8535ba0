#include "lib/base/async/runtime.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/base/async/runtime_service.h"

namespace asio = boost::asio;

namespace orvel::async {
namespace {

// A task that throws is a bug in the task; letting it leave `run` makes it
// loud instead of silently losing the task.
void rethrow_if_failed(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

}  // namespace

namespace detail {

asio::execution_context::id RuntimeService::id;

RuntimeService::RuntimeService(asio::execution_context& context)
    : asio::execution_context::service(context), link_(std::make_shared<WakeLink>()) {}

Status submit_blocking(const asio::any_io_executor& executor, BlockingPool::Job job) {
  auto& context = asio::query(executor, asio::execution::context);
  BlockingPool* pool = asio::use_service<RuntimeService>(context).pool();
  if (pool == nullptr) return Error("no blocking pool on this executor");
  return pool->submit(std::move(job));
}

asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw_operation_aborted();
}

}  // namespace detail

Result<std::unique_ptr<Runtime>> Runtime::create(const RuntimeOptions& options) {
  if (options.inject_build_failure != nullptr) {
    Status injected = options.inject_build_failure();
    if (!injected) return std::move(injected).error().context("create async runtime");
  }
  std::unique_ptr<Runtime> runtime;
  try {
    runtime.reset(new Runtime(options));
    // The io_context opens its epoll, eventfd and timerfd descriptors lazily,
    // with the first timer; open them now so that a refusal is a build error
    // rather than a failure somewhere inside the command.
    asio::steady_timer warm_up(runtime->context_);
  } catch (const std::system_error& e) {
    return Error::os(e.code().value()).context("create async runtime");
  } catch (const boost::system::system_error& e) {
    return Error::os(e.code().value()).context("create async runtime");
  }
  return runtime;
}

Runtime::Runtime(const RuntimeOptions& options)
    : pool_(BlockingPool::Options{options.max_blocking_threads, options.blocking_keep_alive}) {
  asio::use_service<detail::RuntimeService>(context_).set_pool(&pool_);
}

Runtime::~Runtime() {
  pool_.shutdown();
  asio::use_service<detail::RuntimeService>(context_).link()->close();
  // The io_context's destructor, run next, destroys the pending tasks.
}

void Runtime::spawn(asio::awaitable<void> task) { async::spawn(executor(), std::move(task)); }

void Runtime::run(asio::awaitable<void> main) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(context_, std::move(main), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  while (!done) {
    // The unfinished main task is itself pending work, so running out of work
    // first cannot happen while the runtime's own primitives are used.
    if (context_.run_one() == 0) throw std::logic_error("the runtime ran out of work before its main task ended");
  }
  rethrow_if_failed(failure);
}

asio::awaitable<bool> blocking_work_ended_by(std::chrono::steady_clock::time_point deadline) {
  // The pool's threads do not tell the runtime when they go idle; a look
  // every few milliseconds is soon enough for a command on its way out.
  constexpr auto kLookEvery = std::chrono::milliseconds(10);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  const BlockingPool* pool = asio::use_service<detail::RuntimeService>(context).pool();
  asio::steady_timer look(executor);
  for (;;) {
    if (pool == nullptr || pool->busy_count() == 0) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return false;
    look.expires_at(std::min(deadline, now + kLookEvery));
    co_await look.async_wait(asio::use_awaitable);
  }
}

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  // co_spawn would start the task inline when called on the runtime thread;
  // a spawned task must not run before the spawner's next suspension.
  asio::post(executor, [executor, task = std::move(task)]() mutable {
    asio::co_spawn(executor, std::move(task), rethrow_if_failed);
  });
}

}  // namespace orvel::async

#include "lib/base/async/wait_slot.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/base/async/runtime_service.h"

namespace asio = boost::asio;

namespace orvel::async::detail {

void WakeLink::wake(const std::weak_ptr<WaitSlot>& slot) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  auto target = slot.lock();
  if (!target) return;
  // The posted handler takes the only strong reference this thread made, so
  // if the runtime is dropped before it runs, the slot dies on the runtime
  // thread with the handler, never here.
  auto executor = target->timer_.get_executor();
  asio::post(executor, [target = std::move(target)] {
    target->woken_ = true;
    target->timer_.cancel();
  });
}

void WakeLink::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

std::shared_ptr<WakeLink> wake_link_for(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  return asio::use_service<RuntimeService>(context).link();
}

asio::awaitable<std::shared_ptr<WaitSlot>> WaitSlot::create() {
  auto executor = co_await asio::this_coro::executor;
  co_return std::make_shared<WaitSlot>(executor, wake_link_for(executor));
}

asio::awaitable<bool> WaitSlot::wait(bool cancellable) {
  // A wake-up that ran before the wait started has already cancelled the
  // timer; waiting now would never end.
  if (!woken_) {
    if (cancellable) {
      co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    } else {
      co_await timer_.async_wait(asio::bind_cancellation_slot(
          asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    }
  }
  co_return woken_;
}

void throw_operation_aborted() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace orvel::async::detail

#include "lib/base/async/ctrl_c.h"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace orvel::async {

Result<CtrlCListener> CtrlCListener::listen(const asio::any_io_executor& executor) {
  auto signals = std::make_unique<SignalSet>(executor);
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  if (ec) return Error::os(ec.value());
  return CtrlCListener(std::move(signals));
}

CtrlCListener::CtrlCListener(std::unique_ptr<SignalSet> signals) : signals_(std::move(signals)) {}
CtrlCListener::CtrlCListener(CtrlCListener&&) noexcept = default;
CtrlCListener& CtrlCListener::operator=(CtrlCListener&&) noexcept = default;
CtrlCListener::~CtrlCListener() = default;

asio::awaitable<Status> CtrlCListener::next() { return wait_on(*signals_); }

// Over the signal set itself, which stays put when the listener is moved.
asio::awaitable<Status> CtrlCListener::wait_on(SignalSet& signals) {
  auto [ec, signal] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)signal;
  if (ec) co_return Error(ec.message());
  co_return Status{};
}

}  // namespace orvel::async

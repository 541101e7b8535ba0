#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"

namespace boost::asio {
template <typename Executor>
class basic_signal_set;
}

namespace orvel::async {

/// The stream of Ctrl-C (SIGINT) deliveries for a command that wants to stop
/// cleanly instead of being killed. While it exists, SIGINT no longer ends the
/// process; a delivery that arrives while nobody waits is kept for the next
/// `next`.
class CtrlCListener {
 public:
  /// Installs the handler; fails with the operating system's error.
  static Result<CtrlCListener> listen(const boost::asio::any_io_executor& executor);

  CtrlCListener(CtrlCListener&&) noexcept;
  CtrlCListener& operator=(CtrlCListener&&) noexcept;
  ~CtrlCListener();

  /// Completes at the next delivery. Cancelling the awaiting operation gives
  /// the "operation aborted" error and keeps later deliveries queued.
  boost::asio::awaitable<Status> next();

 private:
  using SignalSet = boost::asio::basic_signal_set<boost::asio::any_io_executor>;
  explicit CtrlCListener(std::unique_ptr<SignalSet> signals);
  static boost::asio::awaitable<Status> wait_on(SignalSet& signals);
  std::unique_ptr<SignalSet> signals_;
};

}  // namespace orvel::async

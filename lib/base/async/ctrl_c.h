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
/// `next` or `try_next`.
class CtrlCListener {
 public:
  /// Installs the handler; fails with the operating system's error.
  static Result<CtrlCListener> listen(const boost::asio::any_io_executor& executor);

  CtrlCListener(CtrlCListener&&) noexcept;
  CtrlCListener& operator=(CtrlCListener&&) noexcept;
  ~CtrlCListener();

  /// Completes at the next delivery and takes it. Cancelling the awaiting
  /// operation throws `operation_aborted` and loses no delivery.
  boost::asio::awaitable<void> next();

  /// Takes a delivery that is already pending, without waiting: a loop
  /// that serves several sources looks at Ctrl-C first this way.
  bool try_next();

  struct State;

 private:
  using SignalSet = boost::asio::basic_signal_set<boost::asio::any_io_executor>;
  CtrlCListener(std::unique_ptr<SignalSet> signals, std::shared_ptr<State> state);
  static void arm(SignalSet& signals, std::shared_ptr<State> state);
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<State> state);
  std::unique_ptr<SignalSet> signals_;
  std::shared_ptr<State> state_;
};

}  // namespace orvel::async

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
/// process; a delivery is kept until `try_next` takes it.
class CtrlCListener {
 public:
  /// Installs the handler; fails with the operating system's error.
  static Result<CtrlCListener> listen(const boost::asio::any_io_executor& executor);

  CtrlCListener(CtrlCListener&&) noexcept;
  CtrlCListener& operator=(CtrlCListener&&) noexcept;
  ~CtrlCListener();

  /// Completes once a delivery is pending, and takes none: a wait raced
  /// against others under `||` may complete after the race was decided, so
  /// the caller takes the delivery with `try_next` on its own turn. Cancelling
  /// the awaiting operation throws `operation_aborted`.
  boost::asio::awaitable<void> delivered();

  /// Takes a delivery that is already pending, without waiting: a loop
  /// that serves several sources looks at Ctrl-C first this way.
  bool try_next();

  /// From now on a delivery that comes after an earlier one, taken or not,
  /// ends the process at once with `status`: whoever presses Ctrl-C again
  /// will not wait for the first to be acted on.
  void end_process_on_repeat(int status);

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

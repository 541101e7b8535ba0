#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"

namespace orvel::async {

/// The stream of Ctrl-C (SIGINT) deliveries for a command that wants to stop
/// cleanly instead of being killed. While it exists, SIGINT no longer starts
/// the run's ending (`CtrlCTaken`); a delivery is kept until `try_next`
/// takes it. One listener at a time.
class CtrlCListener {
 public:
  /// Takes Ctrl-C from the run's ending; fails with the operating system's
  /// error.
  static Result<CtrlCListener> listen(const boost::asio::any_io_executor& executor);

  CtrlCListener(CtrlCListener&&) noexcept;
  CtrlCListener& operator=(CtrlCListener&&) noexcept;
  /// Gives Ctrl-C back to the run's ending.
  ~CtrlCListener();

  /// Completes once a delivery is pending, and takes none: a wait raced
  /// against others under `||` may complete after the race was decided, so
  /// the caller takes the delivery with `try_next` on its own turn. Cancelling
  /// the awaiting operation throws `operation_aborted`.
  boost::asio::awaitable<void> delivered();

  /// Takes a delivery that is already pending, without waiting: a loop
  /// that serves several sources looks at Ctrl-C first this way.
  bool try_next();

  /// When the first delivery arrived, taken or not; none before it.
  std::optional<std::chrono::steady_clock::time_point> first_arrival() const;

  /// From now on a delivery that comes after an earlier one, taken or not,
  /// ends the run by SIGINT (`end_run`), whatever any thread is doing:
  /// whoever presses Ctrl-C again does not wait for the first to be acted
  /// on, nor for a loop busy elsewhere.
  void end_process_on_repeat();

  /// Withdraws `end_process_on_repeat` as the command says how it ended, or
  /// ends otherwise, so that a process ended by a repeat never says it. False
  /// when a repeat has already begun to end the process: then nothing more
  /// may be said or done. Safe on any thread.
  static bool keep_process_on_repeat();

  struct State;

 private:
  explicit CtrlCListener(std::shared_ptr<State> state);
  void release();
  static void arm(std::shared_ptr<State> state);
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace orvel::async

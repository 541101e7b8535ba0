#include "lib/base/async/ctrl_c.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <optional>

#include <boost/asio/signal_set.hpp>

#include "lib/base/async/notify.h"

namespace asio = boost::asio;

namespace orvel::async {

// Deliveries are counted as they come, by a wait that is always armed, so
// that no delivery is lost between two waits of the command, nor to a wait
// that the command gives up; only `try_next` takes one.
struct CtrlCListener::State {
  std::size_t pending = 0;
  // Every delivery so far, taken or not.
  std::size_t delivered_count = 0;
  std::optional<int> repeat_status;
  Notify delivered;
  // Set when the listener goes: a completion already queued then must not
  // re-arm the signal set it no longer has.
  bool closed = false;
};

Result<CtrlCListener> CtrlCListener::listen(const asio::any_io_executor& executor) {
  auto signals = std::make_unique<SignalSet>(executor);
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  if (ec) return Error::os(ec.value());
  auto state = std::make_shared<State>();
  arm(*signals, state);
  return CtrlCListener(std::move(signals), std::move(state));
}

CtrlCListener::CtrlCListener(std::unique_ptr<SignalSet> signals, std::shared_ptr<State> state)
    : signals_(std::move(signals)), state_(std::move(state)) {}
CtrlCListener::CtrlCListener(CtrlCListener&&) noexcept = default;
CtrlCListener& CtrlCListener::operator=(CtrlCListener&& other) noexcept {
  if (state_) state_->closed = true;
  signals_ = std::move(other.signals_);
  state_ = std::move(other.state_);
  return *this;
}
CtrlCListener::~CtrlCListener() {
  if (state_) state_->closed = true;
}

// The signal set lives on the heap, so the reference stays good when the
// listener is moved; `closed` tells when it is gone.
void CtrlCListener::arm(SignalSet& signals, std::shared_ptr<State> state) {
  signals.async_wait([&signals, state](const boost::system::error_code& ec, int) {
    if (ec || state->closed) return;
    // At once: no exit handler or destructor runs while another thread may
    // still use what it would tear down.
    if (state->repeat_status && state->delivered_count > 0) std::_Exit(*state->repeat_status);
    ++state->delivered_count;
    ++state->pending;
    state->delivered.notify_one();
    arm(signals, state);
  });
}

asio::awaitable<void> CtrlCListener::delivered() { return wait_on(state_); }

void CtrlCListener::end_process_on_repeat(int status) { state_->repeat_status = status; }

bool CtrlCListener::try_next() {
  if (state_->pending == 0) return false;
  --state_->pending;
  return true;
}

asio::awaitable<void> CtrlCListener::wait_on(std::shared_ptr<State> state) {
  // The count, not the notification, tells: a notification used up by a
  // wait that lost a race leaves the count for the next look.
  while (state->pending == 0) co_await state->delivered.notified();
}

}  // namespace orvel::async

#include "lib/base/async/ctrl_c.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "lib/base/async/notify.h"
#include "lib/base/ending.h"

namespace asio = boost::asio;

namespace orvel::async {

namespace {

// The run's ending takes Ctrl-C on a thread of its own and hands each one
// here; the loop learns of them through a pipe. Asio's own signal set would
// run its handlers as completions of the loop, which a busy loop, or one
// whose thread waits in the kernel, reaches late or never.
constexpr int kRepeatIgnored = -1;
constexpr int kRepeatEnding = -2;
std::atomic<std::size_t> g_arrivals{0};
std::atomic<std::int64_t> g_first_arrival_ns{0};
// 1 while a repeat ends the run, or one of the two marks above.
std::atomic<int> g_repeat{kRepeatIgnored};
std::atomic<int> g_wake_fd{-1};

// Whether this Ctrl-C ends the run: a repeat once that is asked for.
bool on_ctrl_c() {
  if (g_arrivals.fetch_add(1) == 0) {
    timespec now{};
    // steady_clock's own clock, so that the time compares with its points.
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    g_first_arrival_ns.store(std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
  } else {
    int armed = g_repeat.load();
    while (armed >= 0 && !g_repeat.compare_exchange_weak(armed, kRepeatEnding)) {
    }
    // Whoever presses Ctrl-C again does not wait for the first to be acted
    // on, nor for a loop busy elsewhere.
    if (armed >= 0) return true;
  }
  if (const int fd = g_wake_fd.load(); fd >= 0) {
    const char wake = 1;
    // A full pipe holds wake-ups enough: the count is in g_arrivals.
    (void)!::write(fd, &wake, 1);
  }
  return false;
}

}  // namespace

// The loop learns of deliveries through a pipe the handler writes to; the
// count, not the bytes, says how many came, so that none is lost between two
// waits of the command, nor to a wait that the command gives up. Only
// `try_next` takes one.
struct CtrlCListener::State {
  explicit State(const asio::any_io_executor& executor) : wake(executor) {}
  std::optional<CtrlCTaken> taken;
  asio::posix::stream_descriptor wake;
  int wake_write_fd = -1;
  std::array<char, 64> drained{};
  // Arrivals already counted into `pending`.
  std::size_t seen = 0;
  std::size_t pending = 0;
  Notify delivered;
  // Set when the listener goes: a completion already queued then must not
  // read from a pipe it no longer has.
  bool closed = false;
};

Result<CtrlCListener> CtrlCListener::listen(const asio::any_io_executor& executor) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error::last_os_error();
  auto state = std::make_shared<State>(executor);
  state->wake.assign(fds[0]);
  state->wake_write_fd = fds[1];
  // Deliveries count from here: an earlier listener's are no repeat.
  g_arrivals.store(0);
  g_wake_fd.store(fds[1]);
  state->taken.emplace(on_ctrl_c);
  arm(state);
  return CtrlCListener(std::move(state));
}

CtrlCListener::CtrlCListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
CtrlCListener::CtrlCListener(CtrlCListener&&) noexcept = default;

CtrlCListener& CtrlCListener::operator=(CtrlCListener&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

CtrlCListener::~CtrlCListener() { release(); }

void CtrlCListener::release() {
  if (!state_) return;
  state_->taken.reset();
  g_repeat.store(kRepeatIgnored);
  g_wake_fd.store(-1);
  state_->closed = true;
  boost::system::error_code ignored;
  state_->wake.close(ignored);
  ::close(state_->wake_write_fd);
  state_.reset();
}

void CtrlCListener::arm(std::shared_ptr<State> state) {
  State& s = *state;
  s.wake.async_read_some(asio::buffer(s.drained), [state = std::move(state)](const boost::system::error_code& ec,
                                                                              std::size_t) mutable {
    if (state->closed) return;
    const std::size_t arrivals = g_arrivals.load();
    if (arrivals != state->seen) {
      state->pending += arrivals - state->seen;
      state->seen = arrivals;
      state->delivered.notify_one();
    }
    // A failed read of our own pipe cannot be fixed by reading again.
    if (!ec) arm(std::move(state));
  });
}

asio::awaitable<void> CtrlCListener::delivered() { return wait_on(state_); }

void CtrlCListener::end_process_on_repeat() { g_repeat.store(1); }

bool CtrlCListener::keep_process_on_repeat() {
  int status = g_repeat.load();
  while (status != kRepeatEnding && !g_repeat.compare_exchange_weak(status, kRepeatIgnored)) {
  }
  return status != kRepeatEnding;
}

std::optional<std::chrono::steady_clock::time_point> CtrlCListener::first_arrival() const {
  if (g_arrivals.load() == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_first_arrival_ns.load()));
}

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

#include "lib/base/said_on_signal.h"

#include <unistd.h>

#include <atomic>
#include <iterator>
#include <utility>

#include "lib/base/ending_signals.h"
#include "lib/base/fd_io.h"
#include "lib/base/subprocess.h"

namespace orvel {

namespace {


// Lock-free atomics, write(2) and _exit(2): all the handler touches.
std::atomic<bool> g_held{false};
std::atomic<const std::string*> g_line{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<const std::string*>::is_always_lock_free);

extern "C" void say_and_end(int signal) {
  // A program another thread runs ends as the signal would have ended it.
  end_child_groups(signal);
  if (const std::string* line = g_line.load()) write_all_from_handler(STDERR_FILENO, *line);
  // Neither exit handlers nor destructors: another thread is mid-exchange.
  ::_exit(128 + signal);
}

}  // namespace

SaidOnSignal::SaidOnSignal(std::string line) : line_(std::move(line)) {
  if (g_held.exchange(true)) return;
  owner_ = true;
  if (line_.empty() || line_.back() != '\n') line_ += '\n';
  g_line.store(&line_);
  struct sigaction action {};
  action.sa_handler = say_and_end;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) (void)sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction current {};
    if (::sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    installed_[i] = ::sigaction(kEndingSignals[i], &action, &saved_[i]) == 0;
  }
}

SaidOnSignal::~SaidOnSignal() {
  if (!owner_) return;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (installed_[i]) (void)::sigaction(kEndingSignals[i], &saved_[i], nullptr);
  g_line.store(nullptr);
  g_held.store(false);
}

}  // namespace orvel

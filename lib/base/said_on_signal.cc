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
std::atomic<const std::atomic<bool>*> g_done{nullptr};
std::atomic<const std::string*> g_line_if_done{nullptr};
std::atomic<const ReadBackLine*> g_read{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<const std::string*>::is_always_lock_free &&
              std::atomic<const std::atomic<bool>*>::is_always_lock_free);

extern "C" void say_and_end(int signal) {
  // A program another thread runs ends as the signal would have ended it,
  // or finishes its write: the line is chosen once it has.
  end_children(signal);
  const std::string* line = g_line.load();
  if (const std::atomic<bool>* done = g_done.load(); done != nullptr && done->load()) line = g_line_if_done.load();
  if (const ReadBackLine* read = g_read.load()) line = &read->line();
  if (line != nullptr) write_all_from_handler(STDERR_FILENO, *line);
  if (line != nullptr && (line->empty() || line->back() != '\n')) write_all_from_handler(STDERR_FILENO, "\n");
  // Neither exit handlers nor destructors: another thread is mid-exchange.
  ::_exit(128 + signal);
}

}  // namespace

SaidOnSignal::SaidOnSignal(std::string line) : SaidOnSignal(std::move(line), std::string(), nullptr) {}

SaidOnSignal::SaidOnSignal(std::string line, const std::atomic<bool>& done, std::string line_if_done)
    : SaidOnSignal(std::move(line), std::move(line_if_done), &done) {}

SaidOnSignal::SaidOnSignal(const ReadBackLine& line) : SaidOnSignal(std::string(), std::string(), nullptr, &line) {}

SaidOnSignal::SaidOnSignal(std::string line, std::string line_if_done, const std::atomic<bool>* done,
                           const ReadBackLine* read)
    : line_(std::move(line)), line_if_done_(std::move(line_if_done)) {
  if (g_held.exchange(true)) return;
  owner_ = true;
  for (std::string* text : {&line_, &line_if_done_})
    if (text->empty() || text->back() != '\n') *text += '\n';
  g_line.store(&line_);
  g_line_if_done.store(&line_if_done_);
  g_done.store(done);
  g_read.store(read);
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
  g_read.store(nullptr);
  g_done.store(nullptr);
  g_line.store(nullptr);
  g_line_if_done.store(nullptr);
  g_held.store(false);
}

}  // namespace orvel

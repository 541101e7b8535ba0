#include "lib/base/finish_on_signal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <iterator>
#include <string>

#include "lib/base/fd_io.h"
#include "lib/base/removed_on_signal.h"
#include "lib/base/subprocess.h"

namespace orvel {

namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM};

// What the handler touches, all of it safe in a signal handler: lock-free
// atomics, the bytes of lines that are complete before they are published
// and stay until the guard goes, write(2), alarm(2) and _exit(2). The
// program's threads may all be busy in the step (a transfer, a child
// process), so the handler says its lines itself.
std::atomic<int> g_first{0};
// Set once the step is settled: every signal then ends the process at once.
std::atomic<bool> g_at_once{false};
// Whoever sets this first says the last line and ends the process.
std::atomic<bool> g_ending{false};
std::atomic<const std::string*> g_finishing{nullptr};
std::atomic<const std::string*> g_cut{nullptr};
std::atomic<unsigned> g_bound_seconds{0};
// Every line ever published by the guard that lives, kept in place (a
// deque's elements never move) so that a handler still reading an older one
// reads it whole.
std::deque<std::string> g_lines;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<const std::string*>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

void say_line(const std::string* line) {
  if (line != nullptr) write_all_from_handler(STDERR_FILENO, *line);
}

[[noreturn]] void say_and_end(const std::string* line, int signal) {
  // Neither exit handlers nor destructors: other threads are mid-step. A
  // staged copy of a secrets file they hold goes all the same, and the
  // step's helpers, kept from the first signal to finish with it, end as the
  // terminal would have ended them, or are killed: the line says what the
  // step left, so no helper may still be changing it once it is said.
  end_children(signal);
  remove_files_kept_from_signals();
  say_line(line);
  ::_exit(128 + signal);
}

extern "C" void finish_or_end(int signal) {
  const int saved_errno = errno;
  if (!g_at_once.load()) {
    int first = 0;
    if (signal != SIGALRM && g_first.compare_exchange_strong(first, signal)) {
      say_line(g_finishing.load());
      (void)::alarm(g_bound_seconds.load());
      errno = saved_errno;
      return;
    }
    // The bound runs only from a first signal. A hang-up is never a
    // second: a closed terminal sends several (the shell's to its job, the
    // kernel's to the foreground group as the shell ends), and nobody is
    // left there to press Ctrl-C again; the bound still holds.
    if ((signal == SIGALRM && g_first.load() == 0) || signal == SIGHUP) {
      errno = saved_errno;
      return;
    }
  }
  // Settling ends the process itself when it got here first.
  if (g_ending.exchange(true)) {
    errno = saved_errno;
    return;
  }
  const int first = g_first.load();
  say_and_end(g_cut.load(), first != 0 ? first : signal);
}

const std::string* publish(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  return &g_lines.emplace_back(std::move(line));
}

}  // namespace

FinishOnSignal::FinishOnSignal(std::string_view what, std::string_view if_cut, std::chrono::seconds bound) {
  g_first.store(0);
  g_at_once.store(false);
  g_ending.store(false);
  g_bound_seconds.store(static_cast<unsigned>(bound.count()));
  g_finishing.store(publish("finishing " + std::string(what) + " (at most " + std::to_string(bound.count()) +
                            " s); Ctrl-C again to stop now"));
  g_cut.store(publish(std::string(if_cut)));
  struct sigaction action {};
  action.sa_handler = finish_or_end;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) (void)sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction current {};
    if (::sigaction(kStopSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    installed_[i] = ::sigaction(kStopSignals[i], &action, &saved_[i]) == 0;
  }
}

FinishOnSignal::~FinishOnSignal() {
  // A step that went without saying what became of it may have done
  // anything: the cut line says so.
  if (!g_at_once.load() && g_first.load() != 0 && !g_ending.exchange(true)) say_and_end(g_cut.load(), g_first.load());
  (void)::alarm(0);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    if (installed_[i]) (void)::sigaction(kStopSignals[i], &saved_[i], nullptr);
  g_finishing.store(nullptr);
  g_cut.store(nullptr);
  g_lines.clear();
}

void FinishOnSignal::if_cut(std::string_view line) { g_cut.store(publish(std::string(line))); }

void FinishOnSignal::settle(std::string_view outcome) {
  const std::string* said = publish(std::string(outcome));
  // From here a signal says the outcome and ends at once; one that came
  // before is ended here.
  g_cut.store(said);
  g_at_once.store(true);
  (void)::alarm(0);
  const int first = g_first.load();
  if (first == 0) return;
  if (g_ending.exchange(true)) {
    // A signal handler is ending the process with the same line.
    for (;;) ::pause();
  }
  say_and_end(said, first);
}

}  // namespace orvel

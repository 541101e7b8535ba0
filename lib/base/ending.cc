#include "lib/base/ending.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/ending_signals.h"
#include "lib/base/fd_io.h"
#include "lib/base/removed_on_signal.h"
#include "lib/base/subprocess.h"

namespace orvel {

using Clock = std::chrono::steady_clock;

// Everything the ending and the guards share, under one mutex. The ending's
// thread is an ordinary thread: no handler reads any of this.
struct EndingState {
  std::mutex mutex;
  std::condition_variable held_off_done;
  std::condition_variable marker_taken;
  // How many of the markers a thread sends itself the taking thread has
  // taken: it takes a process's pending signals lowest number first, so
  // once it takes one, every ending signal sent before it was decided.
  std::uint64_t markers_taken = 0;
  bool taken = false;
  sigset_t signals;
  // Once `exit` has begun without an ending: a signal then ends the process
  // by its default action, as nothing of the run is left to end.
  bool exiting = false;
  std::vector<StopLine*> lines;
  EndingHold* hold = nullptr;
  int first = 0;
  std::optional<Clock::time_point> hold_until;
  std::vector<CtrlCTaken*> ctrl_c;
  int left_to_child[NSIG] = {};
  std::vector<AtEnding*> steps;
  int held_off = 0;
  // The children the process had when it became the program, to reap as
  // they end; set before the taking thread starts, then its alone.
  std::vector<pid_t> inherited;

  // Read without the mutex by threads that must not wait on it: set once.
  std::atomic<bool> ending{false};
  std::atomic<pthread_t> ender{};
  std::atomic<std::uint64_t> signals_taken{0};

  static EndingState& get() {
    // Never destroyed: the ending's thread outlives every static.
    static EndingState* state = new EndingState;
    return *state;
  }

  std::string line() {
    StopLine::Line make;
    {
      std::lock_guard lock(mutex);
      if (lines.empty()) return "";
      make = lines.front()->line_;
    }
    // Made without the mutex: a line may run a program (`git config
    // --get`), and starting one registers with the ending. What it reads
    // stays put, as every other thread that could change it now waits.
    std::string said = make ? make() : std::string();
    if (!said.empty() && said.back() != '\n') said += '\n';
    return said;
  }

  std::vector<std::function<void()>> ending_steps() {
    std::lock_guard lock(mutex);
    std::vector<std::function<void()>> copied;
    for (AtEnding* step : steps) copied.push_back(step->step_);
    return copied;
  }

  // Makes the calling thread the one that ends the run; false when another
  // already is. Under the mutex.
  bool claim() {
    if (ending.load()) return false;
    ender.store(::pthread_self());
    ending.store(true);
    // Named for whoever looks from outside (`ps -L`, a test's shim that must
    // know the ending has begun); the main thread keeps the program's name.
    if (::gettid() != ::getpid()) (void)::pthread_setname_np(::pthread_self(), "orvel-ending");
    return true;
  }

  // What a taken signal does, decided under the mutex: 0 to go on, or the
  // signal the run ends with, the ending then claimed by this thread; -1
  // once the run is exiting.
  int decide(int signal) {
    std::lock_guard lock(mutex);
    if (exiting) return -1;
    if (ending.load()) return 0;
    int ends_with = signal;
    if (left_to_child[signal] > 0) {
      ends_with = 0;
    } else if (signal == SIGINT && !ctrl_c.empty()) {
      ends_with = ctrl_c.back()->delivered_() ? SIGINT : 0;
    } else if (hold != nullptr && hold->holds_) {
      if (first == 0) {
        first = signal;
        hold_until = Clock::now() + hold->bound_;
        write_all_from_handler(STDERR_FILENO, hold->finishing_);
        ends_with = 0;
      } else {
        ends_with = signal == SIGHUP ? 0 : first;
      }
    }
    if (ends_with != 0) (void)claim();
    return ends_with;
  }

  // The signal a hold ends with once its bound has passed, the ending then
  // claimed by this thread, or 0.
  int bound_passed() {
    std::lock_guard lock(mutex);
    if (ending.load() || hold == nullptr || !hold->holds_ || first == 0 || !hold_until) return 0;
    if (Clock::now() < *hold_until) return 0;
    (void)claim();
    return first;
  }

  std::optional<Clock::time_point> deadline() {
    std::lock_guard lock(mutex);
    if (hold == nullptr || !hold->holds_ || first == 0) return std::nullopt;
    return hold_until;
  }
};

namespace {

// How many `EndingHeldOff` sections the calling thread is in: the ending
// waits for them, so nothing in them may wait for the ending.
thread_local int t_held_off = 0;

[[noreturn]] void park() {
  for (;;) ::pause();
}

// Ends the process as `signal` ends a program: its default action back,
// and the signal raised on this thread and let through.
[[noreturn]] void die_by(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  (void)::pthread_kill(::pthread_self(), signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  // A signal whose default action is not to end (none of the ending ones)
  // still ends the run, with the status a shell would give it.
  ::_exit(128 + signal);
}

// The steps, on the thread that claimed the ending.
[[noreturn]] void run_ending(int signal) {
  EndingState& s = EndingState::get();
  // The programs first: one let finish may still write into a temporary,
  // and the line says what they left.
  end_children(signal);
  {
    std::unique_lock lock(s.mutex);
    s.held_off_done.wait(lock, [&] { return s.held_off == 0; });
  }
  remove_files_kept_from_signals();
  for (const std::function<void()>& step : s.ending_steps()) step();
  const std::string line = s.line();
  if (!line.empty()) write_all_from_handler(STDERR_FILENO, line);
  die_by(signal);
}

// Not an ending signal: a real-time one, which the taking thread takes
// after every ending signal pending before it.
int marker_signal() { return SIGRTMIN + 4; }

// A thread that never blocked the marker (one started before the signals
// were taken) would be ended by its default action; this handler keeps it
// harmless, and unlike SIG_IGN it is not handed down to what orvel runs.
void marker_reached_another_thread(int) {}

// Reaps those of `inherited` that have ended. Each id is the process's own
// child until reaped, so it names no child the run started.
void reap_inherited(std::vector<pid_t>& inherited) {
  std::erase_if(inherited, [](pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0 || info.si_pid == pid;
  });
}

void take_signals_loop() {
  (void)::pthread_setname_np(::pthread_self(), "orvel-signals");
  // Every other signal is for the program's own threads: a handler that
  // ran here would run beside the code it was meant to interrupt (a stop
  // at a hidden prompt taking the terminal again while the prompt, done,
  // gives it back). The faults a thread raises itself stay deliverable.
  sigset_t others;
  sigfillset(&others);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&others, fault);
  (void)::pthread_sigmask(SIG_BLOCK, &others, nullptr);
  EndingState& s = EndingState::get();
  // Those that ended before their signal was taken here.
  reap_inherited(s.inherited);
  for (;;) {
    siginfo_t info{};
    int signal;
    if (const std::optional<Clock::time_point> until = s.deadline()) {
      const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
      const timespec wait{static_cast<time_t>(secs.count()),
                          static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count())};
      signal = ::sigtimedwait(&s.signals, &info, &wait);
    } else {
      signal = ::sigwaitinfo(&s.signals, &info);
    }
    if (signal < 0) {
      if (errno == EAGAIN)
        if (const int first = s.bound_passed(); first != 0) run_ending(first);
      continue;
    }
    if (signal == SIGCHLD) {
      reap_inherited(s.inherited);
      continue;
    }
    if (signal == marker_signal()) {
      std::lock_guard lock(s.mutex);
      ++s.markers_taken;
      s.marker_taken.notify_all();
      continue;
    }
    const int ends_with = s.decide(signal);
    s.signals_taken.fetch_add(1);
    if (ends_with < 0) die_by(signal);
    if (ends_with != 0) run_ending(ends_with);
  }
}

// At `exit`: a thread that gets there while the ending runs waits for it;
// otherwise the run is over, and a signal from now on just ends it.
void at_exit() {
  EndingState& s = EndingState::get();
  if (s.ending.load() && !running_the_ending()) park();
  std::lock_guard lock(s.mutex);
  s.exiting = true;
}

// A forked copy has only the thread that forked: the taking thread is not
// in it, and whatever other threads held is held for ever. One that goes on
// as the program (a test's child; a helper execs and resets its mask) takes
// the signals anew when it needs them.
void in_forked_child() {
  EndingState& s = EndingState::get();
  new (&s.mutex) std::mutex;
  new (&s.held_off_done) std::condition_variable;
  new (&s.marker_taken) std::condition_variable;
  s.inherited.clear();
  if (!s.taken) return;
  s.taken = false;
  (void)::pthread_sigmask(SIG_UNBLOCK, &s.signals, nullptr);
}

}  // namespace

void take_ending_signals() {
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  if (s.taken) return;
  s.taken = true;
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit(at_exit);
    (void)::pthread_atfork(nullptr, nullptr, in_forked_child);
  });
  sigemptyset(&s.signals);
  for (int signal : kEndingSignals) {
    struct sigaction current {};
    // A signal ignored from the start (a background job of a shell without
    // job control) stays ignored: blocked, it would be queued instead.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&s.signals, signal);
  }
  sigaddset(&s.signals, marker_signal());
  if (!s.inherited.empty()) {
    struct sigaction current {};
    // Ignored, the kernel reaps them itself.
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      s.inherited.clear();
    else
      sigaddset(&s.signals, SIGCHLD);
  }
  struct sigaction harmless {};
  harmless.sa_handler = marker_reached_another_thread;
  sigemptyset(&harmless.sa_mask);
  harmless.sa_flags = SA_RESTART;
  (void)::sigaction(marker_signal(), &harmless, nullptr);
  (void)::pthread_sigmask(SIG_BLOCK, &s.signals, nullptr);
  std::thread(take_signals_loop).detach();
}

void reap_inherited_children() {
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  if (s.taken) return;
  // The kernel lists a process's children per thread; before any thread
  // starts, the main thread's are all of them.
  std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  for (long pid; list >> pid;) s.inherited.push_back(static_cast<pid_t>(pid));
}

void end_run(int signal) {
  EndingState& s = EndingState::get();
  bool claimed;
  {
    std::lock_guard lock(s.mutex);
    claimed = s.claim();
  }
  if (!claimed) park();
  run_ending(signal);
}

bool ending_begun() { return EndingState::get().ending.load(); }

void wait_if_ending() {
  if (ending_begun() && !running_the_ending()) park();
}

bool running_the_ending() {
  EndingState& s = EndingState::get();
  return s.ending.load() && ::pthread_equal(s.ender.load(), ::pthread_self());
}

std::uint64_t ending_signals_taken() { return EndingState::get().signals_taken.load(); }

StopLine::StopLine(std::function<std::string()> line) : line_(std::move(line)) {
  take_ending_signals();
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  s.lines.push_back(this);
}

StopLine::~StopLine() {
  // The ending under way says this line: it stays until the process ends.
  wait_if_ending();
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  std::erase(s.lines, this);
}

void StopLine::set(std::function<std::string()> line) {
  // The ending under way says the line it has: what this run learns now
  // comes too late to be said true. Inside a section the ending waits for,
  // the line is the section's to set.
  if (t_held_off == 0) wait_if_ending();
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  line_ = std::move(line);
}

EndingHold::EndingHold(std::string finishing, std::chrono::seconds bound)
    : finishing_(std::move(finishing)), bound_(bound) {
  if (finishing_.empty() || finishing_.back() != '\n') finishing_ += '\n';
  take_ending_signals();
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  if (s.hold != nullptr) return;
  s.hold = this;
  s.first = 0;
  s.hold_until.reset();
  holds_ = true;
}

EndingHold::~EndingHold() { (void)release(); }

int EndingHold::release() {
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  if (s.hold != this) return 0;
  s.hold = nullptr;
  holds_ = false;
  s.hold_until.reset();
  return std::exchange(s.first, 0);
}

CtrlCTaken::CtrlCTaken(std::function<bool()> delivered) : delivered_(std::move(delivered)) {
  take_ending_signals();
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  s.ctrl_c.push_back(this);
}

CtrlCTaken::~CtrlCTaken() {
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  std::erase(s.ctrl_c, this);
}

SignalsLeftToChild::SignalsLeftToChild(std::initializer_list<int> signals) {
  take_ending_signals();
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  for (int signal : signals) {
    if (signal <= 0 || signal >= 32) continue;
    mask_ |= 1u << signal;
    ++s.left_to_child[signal];
  }
}

SignalsLeftToChild::~SignalsLeftToChild() {
  EndingState& s = EndingState::get();
  // A signal sent to the group while the child ran may still be pending, or
  // in the taking thread's hands, when the child has ended: it was the
  // child's, so it is decided before the count goes down.
  std::unique_lock lock(s.mutex);
  if (s.taken && !s.ending.load()) {
    const std::uint64_t before = s.markers_taken;
    if (::kill(::getpid(), marker_signal()) == 0) {
      // Bounded: the taking thread may be the one running the ending.
      (void)s.marker_taken.wait_for(lock, std::chrono::seconds(5),
                                    [&] { return s.markers_taken != before || s.ending.load(); });
    }
  }
  for (int signal = 1; signal < 32; ++signal)
    if ((mask_ & (1u << signal)) != 0) --s.left_to_child[signal];
}

AtEnding::AtEnding(std::function<void()> step) : step_(std::move(step)) {
  take_ending_signals();
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  s.steps.push_back(this);
}

AtEnding::~AtEnding() {
  EndingState& s = EndingState::get();
  std::lock_guard lock(s.mutex);
  std::erase(s.steps, this);
}

EndingHeldOff::EndingHeldOff() {
  EndingState& s = EndingState::get();
  std::unique_lock lock(s.mutex);
  // An ending already under way goes on without this section's change.
  if (s.ending.load() && !running_the_ending()) {
    lock.unlock();
    park();
  }
  ++s.held_off;
  ++t_held_off;
}

EndingHeldOff::~EndingHeldOff() {
  EndingState& s = EndingState::get();
  {
    std::lock_guard lock(s.mutex);
    --s.held_off;
    --t_held_off;
  }
  s.held_off_done.notify_all();
}

}  // namespace orvel

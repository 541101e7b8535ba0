#include "lib/base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

extern char** environ;

#include "lib/base/ending.h"
#include "lib/base/fd_io.h"

namespace orvel {

namespace {

/// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec, so that no child keeps another child's pipe open and a
  // reader waits for an end of file that never comes.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::last_os_error();
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

const std::string* lookup_override(const ProcessRequest& proc, std::string_view name, bool& found) {
  found = false;
  const std::string* value = nullptr;
  for (const auto& [key, val] : proc.env) {
    if (key != name) continue;
    found = true;
    value = val ? &*val : nullptr;
  }
  return value;
}

// posix_spawnp would search the parent's PATH; a PATH given for the child
// must be the one searched, as with a shell's `PATH=... cmd`.
Result<std::string> find_program(const ProcessRequest& proc) {
  const std::string& name = proc.argv.front();
  if (name.empty()) return Error::os(ENOENT);
  if (name.find('/') != std::string::npos) return name;

  bool overridden = false;
  const std::string* path = lookup_override(proc, "PATH", overridden);
  // Without PATH, the search that execvp would make.
  constexpr const char* kDefaultPath = "/bin:/usr/bin";
  std::string search;
  if (overridden)
    search = path ? *path : kDefaultPath;
  else if (const char* p = ::getenv("PATH"))
    search = p;
  else
    search = kDefaultPath;

  int failure = ENOENT;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = search.find(':', start);
    std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";  // an empty PATH entry is the working directory
    const std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return Error::os(failure);
}

std::vector<std::string> child_environment(const ProcessRequest& proc) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [key, value] : proc.env) {
    const std::string prefix = key + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

/// What the child needs between fork and exec, all of it made before the
/// fork: the child of a program with several threads may only make system
/// calls until it runs the helper.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  // What becomes the child's descriptors 0, 1 and 2; -1 keeps orvel's.
  int stdio[3];
  bool own_group;
  pid_t parent;
  // Close-on-exec: the exec closes it, a failure writes its errno into it.
  int report;
};

[[noreturn]] void fail_in_child(int report, int error) {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void start_child(const ChildSetup& s) {
  // Every signal is blocked from before the fork: none may run one of
  // orvel's handlers in this copy of it. Handled ones go back to their
  // defaults first (the exec would reset them too, but only once it runs),
  // and the interrupts and SIGPIPE to theirs even where orvel ignores them
  // (as `system()` does while a child in its group waits): Ctrl-C must
  // still end a child.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (signal == SIGKILL || signal == SIGSTOP || ::sigaction(signal, nullptr, &current) != 0) continue;
    const bool ignored = current.sa_handler == SIG_IGN;
    if (current.sa_handler == SIG_DFL ||
        (ignored && signal != SIGPIPE && signal != SIGINT && signal != SIGQUIT))
      continue;
    (void)::sigaction(signal, &fallback, nullptr);
  }
  int report = s.report;
  if (s.own_group && ::setpgid(0, 0) != 0) fail_in_child(report, errno);
  // The kernel ends the helper when the thread that started it ends, which
  // is when orvel does: `run_process` returns only once its child has
  // ended. Whatever ends orvel, SIGKILL included, then ends the helper.
  // Asked for after the fork, so an orvel that died before the request
  // would not be told of: the parent is checked once the request stands.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(report, errno);
  if (::getppid() != s.parent) ::_exit(127);
  if (s.cwd != nullptr && ::chdir(s.cwd) != 0) fail_in_child(report, errno);

  // A descriptor below 3 (orvel started with one of them closed) moves out
  // of the way of the three it may be copied onto.
  int stdio[3] = {s.stdio[0], s.stdio[1], s.stdio[2]};
  auto lift = [&](int& fd) {
    if (fd < 0 || fd > 2) return;
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) fail_in_child(report, errno);
  };
  lift(report);
  for (int& fd : stdio) lift(fd);
  for (int target = 0; target < 3; ++target)
    if (stdio[target] >= 0 && ::dup2(stdio[target], target) < 0) fail_in_child(report, errno);
  // Standard input, output and error and nothing else: the HTTP library's
  // sockets and whatever else is open without close-on-exec are not a
  // helper program's business.
  if (report != 3) {
    if (::dup3(report, 3, O_CLOEXEC) < 0) fail_in_child(report, errno);
    report = 3;
  }
  ::closefrom(4);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(s.program, s.argv, s.envp);
  fail_in_child(report, errno);
}

/// Every signal blocked on the calling thread while this lives.
class AllSignalsHeld {
 public:
  AllSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~AllSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  AllSignalsHeld(const AllSignalsHeld&) = delete;
  AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// The children orvel is running, for signal handlers to end. A slot's id
// is 0 when free, -1 while it is being filled, the child's id once it is
// known, or its negation while a handler acts on it: the child is
// unregistered (and reaped) only once no handler is between reading the id
// and using it, so the id never names a recycled process.
struct ChildSlot {
  std::atomic<pid_t> id{0};
  // What the handler reads once it holds the id; set before it is published.
  std::atomic<bool> own_group{false};
  std::atomic<bool> finish_first{false};
  // The program's name, from the request, which outlives the slot's use.
  std::atomic<const std::string*> program{nullptr};
};
ChildSlot g_children[16];
static_assert(std::atomic<pid_t>::is_always_lock_free);

/// A child, known to `end_children` while this lives. The child must not
/// be reaped before this goes.
class RegisteredChild {
 public:
  RegisteredChild(pid_t pid, bool own_group, const ProcessRequest& proc) : pid_(pid) {
    for (ChildSlot& slot : g_children) {
      pid_t empty = 0;
      if (!slot.id.compare_exchange_strong(empty, -1)) continue;
      slot.own_group.store(own_group);
      slot.finish_first.store(proc.finish_at_ending);
      slot.program.store(&proc.argv.front());
      slot.id.store(pid);
      slot_ = &slot;
      return;
    }
  }
  ~RegisteredChild() {
    if (slot_ == nullptr) return;
    // A handler on another thread is ending the child, within its bounds,
    // and orvel with it.
    for (pid_t expected = pid_; !slot_->id.compare_exchange_weak(expected, 0); expected = pid_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RegisteredChild(const RegisteredChild&) = delete;
  RegisteredChild& operator=(const RegisteredChild&) = delete;

 private:
  pid_t pid_;
  ChildSlot* slot_ = nullptr;
};

// Runs starting a child, which the ending waits for before it looks for
// children to end: a child is either registered before the ending looks,
// or never started.
std::atomic<int> g_starting{0};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a child is looked at while it runs: its end, and in a group of
// its own a stop by the terminal, are noticed within this.
constexpr milliseconds kLook{50};
// A wake this much later than asked for means orvel itself was not running:
// stopped (Ctrl-Z) until a `fg`.
constexpr milliseconds kLateWake{500};

/// A child's time limit, counted in time orvel ran: a child in a group of
/// its own goes on while orvel is stopped, and a limit that counted that
/// stop would end it for orvel's pause.
class Limit {
 public:
  explicit Limit(const std::optional<milliseconds>& limit) {
    if (limit) end_ = Clock::now() + *limit;
  }
  bool set() const { return end_.has_value(); }
  /// Whole milliseconds left, rounded up; -1 without a limit.
  int left() const {
    if (!end_) return -1;
    const auto left = std::chrono::ceil<milliseconds>(*end_ - Clock::now());
    return static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, INT_MAX));
  }
  /// How long the next wait may be: what is left, and at most `look` when
  /// the child is to be looked at (-1: no bound).
  int next_wait(bool look) {
    int wait = left();
    if (look) wait = wait < 0 ? int(kLook.count()) : std::min(wait, int(kLook.count()));
    asked_ = wait;
    waited_from_ = Clock::now();
    return wait;
  }
  /// After a wait of `next_wait`: time beyond what was asked, when it is
  /// far beyond, was spent stopped and is given back.
  void woke() {
    if (!end_ || asked_ < 0) return;
    const auto late = Clock::now() - waited_from_ - milliseconds(asked_);
    if (late > kLateWake) *end_ += late;
  }

 private:
  std::optional<Clock::time_point> end_;
  int asked_ = -1;
  Clock::time_point waited_from_;
};

/// Whether the child `pid` (not reaped) has ended; -1 on failure.
int has_ended(pid_t pid, int flags) {
  siginfo_t info{};
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  return info.si_pid == 0 ? 0 : 1;
}

/// The signal by which the terminal stopped the child `pid` (SIGTTIN or
/// SIGTTOU: it used the terminal from outside its foreground group), or 0.
/// A stop someone asked for (SIGSTOP, SIGTSTP) is theirs to end.
int stopped_by_terminal(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
    return 0;
  if (info.si_code != CLD_STOPPED || (info.si_status != SIGTTIN && info.si_status != SIGTTOU)) return 0;
  return info.si_status;
}

// Once an ending signal is passed on to the helpers' groups, how long they
// have to end as it asks before they are killed; then how long the kill
// may take before orvel ends regardless.
constexpr milliseconds kEndGrace{250};
constexpr milliseconds kKillGrace{1000};
// How long a writer let finish at an ending may take before the terminal
// is told what the run waits for.
constexpr milliseconds kWriterUnsaid{800};

/// Polls `done` until it holds or `bound` has passed. Safe in a signal
/// handler: clock_gettime, nanosleep and what `done` calls.
template <class Done>
void wait_from_handler(milliseconds bound, Done done) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  while (!done()) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    if (elapsed_ms >= bound.count()) return;
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

/// The child, as `exchange` and the wait after it see it.
struct Child {
  pid_t pid;
  // In a group of its own, looked at while it runs: a stop by the terminal
  // ends it and its group, and is kept in `stopped_by`.
  bool own_group;
  int* stopped_by;

  /// Looks at a child in a group of its own: true when the terminal has
  /// stopped it, which nobody would end, and it has been ended.
  bool ended_for_a_stop() const {
    if (!own_group) return false;
    const int signal = stopped_by_terminal(pid);
    if (signal == 0) return false;
    *stopped_by = signal;
    (void)::kill(-pid, SIGKILL);
    return true;
  }
};

/// Feeds the child's input and drains its outputs until all three are
/// closed, until the child has ended (what it wrote is read, and a process
/// it left holding its outputs is not waited for), until it is ended for a
/// stop, or until the limit, which sets `timed_out`.
Status exchange(Fd& in, std::string_view input, Fd& out, std::string& out_bytes, Fd& err,
                std::string& err_bytes, const Child& child, Limit& limit, bool& timed_out) {
  std::size_t written = 0;
  if (in.open() && input.empty()) in.reset();
  if (in.open()) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

  char buf[65536];
  // Once the child has ended, is past its limit having ended, or is ended
  // for a stop, what it wrote before is still read, and nothing more waited
  // for: the run is the child's, and the limit judges the child, not how
  // soon orvel looked.
  enum class Draining { No, Ended, PastLimit, Stopped } draining = Draining::No;
  int rounds_draining = 0;
  while (in.open() || out.open() || err.open()) {
    pollfd fds[3];
    nfds_t n = 0;
    Fd* owners[3];
    std::string* sinks[3];
    if (in.open()) { fds[n] = {in.get(), POLLOUT, 0}; owners[n] = &in; sinks[n++] = nullptr; }
    if (out.open()) { fds[n] = {out.get(), POLLIN, 0}; owners[n] = &out; sinks[n++] = &out_bytes; }
    if (err.open()) { fds[n] = {err.get(), POLLIN, 0}; owners[n] = &err; sinks[n++] = &err_bytes; }
    int wait = 0;
    // A descendant that writes on for ever does not hold the run.
    if (draining != Draining::No && ++rounds_draining > 256) {
      timed_out = draining == Draining::PastLimit;
      return {};
    }
    if (draining == Draining::No) {
      wait = limit.next_wait(true);
      if (wait == 0 && limit.left() == 0) {
        // A child still running, or one that left its outputs to another
        // process, is over its time.
        if (has_ended(child.pid, WNOHANG) != 1) {
          timed_out = true;
          return {};
        }
        draining = Draining::PastLimit;
      }
    }
    const int ready = ::poll(fds, n, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (draining == Draining::No) {
      limit.woke();
      if (child.ended_for_a_stop()) {
        draining = Draining::Stopped;
        continue;
      }
      // Its outputs may stay open in a process it started (a keyring
      // helper's daemon): the child's own end is what is waited for.
      if (has_ended(child.pid, WNOHANG) == 1) {
        draining = Draining::Ended;
        continue;
      }
    }
    if (ready == 0) {
      if (draining == Draining::No) continue;
      timed_out = draining == Draining::PastLimit;
      return {};
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = *owners[i];
      if (!sinks[i]) {
        const ssize_t w = ::write(fd.get(), input.data() + written, input.size() - written);
        if (w >= 0) {
          written += static_cast<std::size_t>(w);
          if (written == input.size()) fd.reset();
        } else if (errno == EPIPE) {
          fd.reset();  // the child stopped reading; what it printed still counts
        } else if (errno != EINTR && errno != EAGAIN) {
          return Error::last_os_error();
        }
      } else {
        const ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r > 0)
          sinks[i]->append(buf, static_cast<std::size_t>(r));
        else if (r == 0)
          fd.reset();
        else if (errno != EINTR && errno != EAGAIN)
          return Error::last_os_error();
      }
    }
  }
  return {};
}

/// Waits for the child to end after its outputs closed: for as long as it
/// runs without a limit, until the limit otherwise (setting `timed_out`).
/// A child in a group of its own is looked at meanwhile, as in `exchange`.
/// 1 once it has ended, 0 when the wait stopped before, -1 on failure.
int wait_for_end(const Child& child, Limit& limit, bool& timed_out) {
  if (!child.own_group) return has_ended(child.pid, 0);
  milliseconds pause{1};
  for (;;) {
    const int ended = has_ended(child.pid, WNOHANG);
    if (ended != 0) return ended;
    if (child.ended_for_a_stop()) return 0;
    if (limit.left() == 0) {
      timed_out = true;
      return 0;
    }
    const int asked = limit.next_wait(true);
    std::this_thread::sleep_for(std::min(pause, milliseconds(asked)));
    limit.woke();
    pause = std::min(pause * 2, kLook);
  }
}

/// The children the threads of `pid` list (the kernel keeps them per thread).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (long id; list >> id;) found.push_back(static_cast<pid_t>(id));
  }
  return found;
}

// By the system call: this C library's header declares it without C linkage.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct Seen {
  pid_t parent, group;
};

/// The parent and process group of `pid` while it runs; none once it has
/// ended.
std::optional<Seen> look_at(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(stat_file, stat);
  // "pid (comm) state ppid pgrp …": the name may hold anything but ends at
  // the last parenthesis.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  long parent = 0, group = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3 || state == 'Z')
    return std::nullopt;
  return Seen{static_cast<pid_t>(parent), static_cast<pid_t>(group)};
}

/// What the children in orvel's own group are running in that group at the
/// ending: the programs they started and theirs, found by walking down from
/// each child. The group is orvel's caller's too, so it is never signalled
/// whole. A process that left it (a browser a launcher detached into its
/// own session, an ssh master, a daemon) is not looked into: it is not the
/// run's to end. Each found is held by a descriptor of its own (a pidfd),
/// taken while it is still seen as its parent's child, so a signal never
/// reaches a process that took a recycled id.
class StayedInGroup {
 public:
  StayedInGroup() = default;
  ~StayedInGroup() {
    for (const Held& held : held_) ::close(held.fd);
  }
  StayedInGroup(const StayedInGroup&) = delete;
  StayedInGroup& operator=(const StayedInGroup&) = delete;

  /// Adds what runs in orvel's group under `root`, a child not yet reaped.
  void look_under(pid_t root) {
    const pid_t group = ::getpgrp();
    std::vector<pid_t> parents{root};
    while (!parents.empty() && held_.size() < kMostHeld) {
      const pid_t parent = parents.back();
      parents.pop_back();
      for (const pid_t pid : children_of(parent)) {
        if (holds(pid)) {
          parents.push_back(pid);
          continue;
        }
        const int fd = pidfd_open(pid);
        if (fd < 0) continue;
        // Looked at once held: still the child of `parent` in the group,
        // the descriptor names the process that was listed.
        const std::optional<Seen> seen = look_at(pid);
        if (!seen || seen->parent != parent || seen->group != group) {
          ::close(fd);
          continue;
        }
        held_.push_back({pid, fd});
        parents.push_back(pid);
      }
    }
  }

  /// Sends `signal` to each that is still in orvel's group.
  void send(int signal) const {
    for (const Held& held : held_)
      if (stayed(held)) (void)::syscall(SYS_pidfd_send_signal, held.fd, signal, nullptr, 0);
  }

  /// How many still run in orvel's group.
  int running() const {
    int count = 0;
    for (const Held& held : held_) {
      pollfd ended{held.fd, POLLIN, 0};
      count += ::poll(&ended, 1, 0) == 0 && stayed(held);
    }
    return count;
  }

 private:
  struct Held {
    pid_t pid;
    int fd;
  };
  // A child that forks without end is not followed for ever.
  static constexpr std::size_t kMostHeld = 4096;

  bool holds(pid_t pid) const {
    return std::any_of(held_.begin(), held_.end(), [&](const Held& held) { return held.pid == pid; });
  }
  // Looked up by id, which is the held process's own while it runs; once it
  // has ended, a signal through its descriptor reaches nothing.
  static bool stayed(const Held& held) {
    const std::optional<Seen> seen = look_at(held.pid);
    return seen && seen->group == ::getpgrp();
  }

  std::vector<Held> held_;
};

}  // namespace

std::string ProcessOutput::ending() const {
  auto name = [](int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
    return std::to_string(signal);
  };
  if (stopped_by) return "signal SIGKILL after the terminal stopped it with " + name(*stopped_by);
  if (!signal) return "exit status " + std::to_string(exit_code.value_or(-1));
  return "signal " + name(*signal);
}

Result<ProcessOutput> run_process(const ProcessRequest& proc) {
  if (proc.argv.empty()) return Error::os(ENOENT);
  ORVEL_ASSIGN_OR_RETURN(std::string program, find_program(proc));

  // A child in a group of the terminal's background that used it would be
  // stopped (SIGTTIN, SIGTTOU): one that may read it stays in orvel's
  // group. One that touches it all the same is ended when the stop is seen.
  // On the ending's thread (a stop line that looks again at what a step
  // left) nobody is left to wait for a program that hangs: it is bounded
  // whatever it asked for.
  std::optional<std::chrono::milliseconds> time_limit = proc.time_limit;
  if (!time_limit && running_the_ending()) time_limit = kFinishBound;
  const bool own_group = proc.stdin_mode != StdinMode::Inherit || time_limit.has_value();

  // Every descriptor orvel keeps is close-on-exec, so that no child keeps
  // another child's pipe open and a reader waits for an end of file that
  // never comes; the child's copies onto 0-2 are not.
  Fd null_fd;
  auto null_device = [&]() -> Result<int> {
    if (!null_fd.open()) null_fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd.open()) return Error::last_os_error();
    return null_fd.get();
  };
  int stdio[3] = {-1, -1, -1};
  Fd in_parent, in_child, out_parent, out_child, err_parent, err_child;
  if (proc.stdin_mode == StdinMode::Null) {
    ORVEL_ASSIGN_OR_RETURN(stdio[0], null_device());
  } else if (proc.stdin_mode == StdinMode::Bytes) {
    ORVEL_ASSIGN_OR_RETURN(Pipe p, make_pipe());
    in_parent = std::move(p.write);
    in_child = std::move(p.read);
    stdio[0] = in_child.get();
  }
  auto set_output = [&](OutputMode mode, int target, Fd& parent_end, Fd& child_end) -> Status {
    if (mode == OutputMode::Null) {
      ORVEL_ASSIGN_OR_RETURN(stdio[target], null_device());
    } else if (mode == OutputMode::Capture) {
      ORVEL_ASSIGN_OR_RETURN(Pipe p, make_pipe());
      parent_end = std::move(p.read);
      child_end = std::move(p.write);
      stdio[target] = child_end.get();
    }
    return {};
  };
  ORVEL_TRY(set_output(proc.stdout_mode, 1, out_parent, out_child));
  ORVEL_TRY(set_output(proc.stderr_mode, 2, err_parent, err_child));
  ORVEL_ASSIGN_OR_RETURN(Pipe report, make_pipe());

  std::vector<std::string> args = proc.argv;
  std::vector<std::string> env = child_environment(proc);
  std::vector<char*> c_args = c_strings(args), c_env = c_strings(env);
  const ChildSetup setup{program.c_str(), c_args.data(),   c_env.data(), proc.cwd ? proc.cwd->c_str() : nullptr,
                         {stdio[0], stdio[1], stdio[2]}, own_group,      ::getpid(),   report.write.get()};

  // Once the ending is under way nothing new is started: it would miss the
  // ending's care and die by the parent-death SIGKILL, mid-write perhaps.
  take_ending_signals();
  g_starting.fetch_add(1);
  if (ending_begun() && !running_the_ending()) {
    g_starting.fetch_sub(1);
    wait_if_ending();
  }
  struct Started {
    ~Started() { g_starting.fetch_sub(1); }
  };
  std::optional<Started> starting(std::in_place);
  pid_t pid;
  std::optional<RegisteredChild> registered;
  {
    // Held back in the child until it has put orvel's handlers aside (a
    // prompt's, say): none may run in this copy of orvel. The ending's
    // signals are taken on a thread of their own, and the ending waits for
    // this run to register the child before it looks for children.
    AllSignalsHeld held;
    // Not posix_spawn: it cannot ask for the parent-death signal. Not
    // vfork: the child's setup runs orvel's own code, which the sanitizers
    // must not see run on a borrowed stack.
    pid = ::fork();
    if (pid < 0) return Error::last_os_error();
    if (pid == 0) start_child(setup);
    // The child's id (and its group's) is valid until it is reaped, below.
    registered.emplace(pid, own_group, proc);
  }
  starting.reset();
  in_child.reset();
  out_child.reset();
  err_child.reset();
  null_fd.reset();
  report.write.reset();
  int start_error = 0;
  ssize_t got;
  do got = ::read(report.read.get(), &start_error, sizeof start_error);
  while (got < 0 && errno == EINTR);
  if (got > 0) {
    // It never ran the program (ENOENT, EACCES, ...): an error of the
    // start, not an exit status.
    registered.reset();
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error::os(got == sizeof start_error ? start_error : EIO);
  }
  report.read.reset();

  // Writing to a child that has exited raises SIGPIPE in this thread; keep it
  // blocked while feeding input and discard it afterwards, so that a missing
  // ignore_sigpipe() can never kill the program.
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  ProcessOutput result;
  int stopped_by = 0;
  const Child child{pid, own_group, &stopped_by};
  Limit limit(time_limit);
  Status exchanged = exchange(in_parent, proc.stdin_bytes, out_parent, result.out, err_parent, result.err, child,
                              limit, result.timed_out);
  in_parent.reset();
  out_parent.reset();
  err_parent.reset();
  sigset_t pending;
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE) && !sigismember(&old_mask, SIGPIPE)) {
    const timespec zero{};
    ::sigtimedwait(&pipe_only, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  // Waited for without reaping: until it is reaped, the child's id (and
  // its group's) cannot name another process.
  int exited = 0;
  if (exchanged && !result.timed_out && stopped_by == 0) exited = wait_for_end(child, limit, result.timed_out);
  // A limited child's time is over for everything it started, whether it
  // ended in time or not; its group is its own. So is that of a child
  // orvel stops waiting for on an error.
  if (limit.set() || (own_group && !exchanged)) (void)::kill(-pid, SIGKILL);
  if (exited == 0) exited = has_ended(pid, 0);
  if (exited < 0) return Error::last_os_error();
  registered.reset();
  int status = 0;
  pid_t reaped;
  do reaped = ::waitpid(pid, &status, 0);
  while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return Error::last_os_error();
  // A child the ending ended is the ending's to speak of.
  wait_if_ending();
  if (!exchanged) return std::move(exchanged).error();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (stopped_by != 0) result.stopped_by = stopped_by;
  return result;
}

void end_children(int signal) {
  // A child being started now is registered before it is looked for.
  while (g_starting.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken, each slot for as long as its child is acted on: the child is
  // not reaped meanwhile, so its id names no other process.
  struct Taken {
    pid_t pid = 0;
    bool own_group = false, finish_first = false;
    const std::string* program = nullptr;
  } taken[std::size(g_children)];
  for (std::size_t i = 0; i < std::size(g_children); ++i) {
    ChildSlot& slot = g_children[i];
    pid_t pid = slot.id.load();
    if (pid <= 0 || !slot.id.compare_exchange_strong(pid, -pid)) continue;
    taken[i] = {pid, slot.own_group.load(), slot.finish_first.load(), slot.program.load()};
  }
  // What a child in orvel's group is running there: its group is orvel's,
  // which holds orvel's caller too, so it is reached process by process.
  StayedInGroup stayed;
  auto look_for_stayed = [&] {
    for (const Taken& t : taken)
      if (t.pid > 0 && !t.own_group) stayed.look_under(t.pid);
  };
  auto left = [&](bool writers_only) {
    int running = 0;
    for (const Taken& t : taken)
      running += t.pid > 0 && (!writers_only || t.finish_first) && has_ended(t.pid, WNOHANG) == 0;
    return writers_only ? running : running + stayed.running();
  };
  auto send = [&](int sent) {
    for (const Taken& t : taken)
      if (t.pid > 0) (void)::kill(t.own_group ? -t.pid : t.pid, sent);
    stayed.send(sent);
  };
  // A writer cut now could leave its file half written, or its lock in
  // place (the moment between taking a lock and arming its removal). One
  // that takes a while is named, so that the wait is not silence; a later
  // signal does not cut it.
  wait_from_handler(kWriterUnsaid, [&] { return left(true) == 0; });
  if (left(true) > 0) {
    std::string names;
    for (const Taken& t : taken) {
      if (t.pid <= 0 || !t.finish_first || t.program == nullptr || has_ended(t.pid, WNOHANG) != 0) continue;
      const std::string name = std::filesystem::path(*t.program).filename().string();
      if (names.find(name) != std::string::npos) continue;
      names += (names.empty() ? "" : " and ") + name;
    }
    write_all_from_handler(STDERR_FILENO, "waiting for " + names + " to finish writing (at most " +
                                              std::to_string(kFinishBound.count()) + " s)\n");
    wait_from_handler(kFinishBound - kWriterUnsaid, [&] { return left(true) == 0; });
  }
  look_for_stayed();
  send(signal);
  // A short while to end as the signal asks (a helper that ignores it or is
  // slow to end does not get longer), then nothing is left: not a child,
  // nor anything it started that is still in its group. A run with no
  // child has nothing to wait for.
  wait_from_handler(kEndGrace, [&] { return left(false) == 0; });
  look_for_stayed();
  send(SIGKILL);
  // SIGKILL ends them within the kernel's own time; what orvel says next
  // (that nothing was stored) waits for it, within a bound.
  wait_from_handler(kKillGrace, [&] { return left(false) == 0; });
  for (std::size_t i = 0; i < std::size(g_children); ++i) {
    const Taken& t = taken[i];
    if (t.pid > 0) g_children[i].id.store(t.pid);
  }
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvel

#include "lib/base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

extern char** environ;

#include "lib/base/ending_signals.h"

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

/// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Status set_output(SpawnSetup& s, OutputMode mode, int target, Fd& parent_end, Fd& child_end) {
  if (mode == OutputMode::Null) {
    if (int rc = posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", O_WRONLY, 0))
      return Error::os(rc);
  } else if (mode == OutputMode::Capture) {
    ORVEL_ASSIGN_OR_RETURN(Pipe p, make_pipe());
    if (int rc = posix_spawn_file_actions_adddup2(&s.actions, p.write.get(), target))
      return Error::os(rc);
    parent_end = std::move(p.read);
    child_end = std::move(p.write);
  }
  return {};
}

// The groups of children running in groups of their own, for signal
// handlers to end. A slot holds the group's id, or its negation while a
// handler signals it: the group is unregistered (and its leader reaped)
// only once no handler is between reading the id and using it.
std::atomic<pid_t> g_child_groups[16];
static_assert(std::atomic<pid_t>::is_always_lock_free);

/// A child's group, known to `end_child_groups` while this lives. The
/// group's leader must not be reaped before this goes.
class RegisteredGroup {
 public:
  explicit RegisteredGroup(pid_t group) : group_(group) {
    for (std::atomic<pid_t>& slot : g_child_groups) {
      pid_t empty = 0;
      if (slot.compare_exchange_strong(empty, group)) {
        slot_ = &slot;
        return;
      }
    }
  }
  ~RegisteredGroup() {
    if (slot_ == nullptr) return;
    // A handler on another thread is signalling the group: it is done in
    // a few instructions.
    for (pid_t expected = group_; !slot_->compare_exchange_weak(expected, 0); expected = group_)
      std::this_thread::yield();
  }
  RegisteredGroup(const RegisteredGroup&) = delete;
  RegisteredGroup& operator=(const RegisteredGroup&) = delete;

 private:
  pid_t group_;
  std::atomic<pid_t>* slot_ = nullptr;
};


extern "C" void end_children_then_self(int signal) {
  const int saved_errno = errno;
  end_child_groups(signal);
  errno = saved_errno;
  // SA_RESETHAND has put the default action back: raised again, the signal
  // ends orvel once this handler returns.
  (void)::raise(signal);
}

/// The ending signals blocked on the calling thread while this lives.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) (void)sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &before_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

/// While a child runs in a group of its own, a signal that would end orvel
/// by its default action ends the child's group first. A signal that orvel
/// ignores or handles keeps its action: the handler decides (a held step
/// lets the child finish; its cut ends the group itself).
class EndingSignalsPassedOn {
 public:
  EndingSignalsPassedOn() {
    std::lock_guard lock(mutex_);
    if (users_++ > 0) return;
    struct sigaction action {};
    action.sa_handler = end_children_then_self;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) (void)sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction current {};
      installed_[i] = ::sigaction(kEndingSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
                      ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
  }
  ~EndingSignalsPassedOn() {
    std::lock_guard lock(mutex_);
    if (--users_ > 0) return;
    struct sigaction restored {};
    restored.sa_handler = SIG_DFL;
    sigemptyset(&restored.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
      if (installed_[i]) (void)::sigaction(kEndingSignals[i], &restored, nullptr);
  }
  EndingSignalsPassedOn(const EndingSignalsPassedOn&) = delete;
  EndingSignalsPassedOn& operator=(const EndingSignalsPassedOn&) = delete;

 private:
  // Children run from several threads at once share one installation.
  static inline std::mutex mutex_;
  static inline int users_ = 0;
  static inline bool installed_[std::size(kEndingSignals)] {};
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// What is left of the time until `deadline`, in whole milliseconds rounded
/// up; -1 without one.
int millis_left(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

/// Feeds the child's input and drains its outputs until all three are
/// closed, or until `deadline`, which sets `timed_out`.
Status exchange(Fd& in, std::string_view input, Fd& out, std::string& out_bytes, Fd& err,
                std::string& err_bytes, const Deadline& deadline, bool& timed_out) {
  std::size_t written = 0;
  if (in.open() && input.empty()) in.reset();
  if (in.open()) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

  char buf[65536];
  while (in.open() || out.open() || err.open()) {
    pollfd fds[3];
    nfds_t n = 0;
    Fd* owners[3];
    std::string* sinks[3];
    if (in.open()) { fds[n] = {in.get(), POLLOUT, 0}; owners[n] = &in; sinks[n++] = nullptr; }
    if (out.open()) { fds[n] = {out.get(), POLLIN, 0}; owners[n] = &out; sinks[n++] = &out_bytes; }
    if (err.open()) { fds[n] = {err.get(), POLLIN, 0}; owners[n] = &err; sinks[n++] = &err_bytes; }
    const int wait = millis_left(deadline);
    if (wait == 0) {
      timed_out = true;
      return {};
    }
    if (::poll(fds, n, wait) < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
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

}  // namespace

std::string ProcessOutput::ending() const {
  if (!signal) return "exit status " + std::to_string(exit_code.value_or(-1));
  if (const char* name = ::sigabbrev_np(*signal)) return std::string("signal SIG") + name;
  return "signal " + std::to_string(*signal);
}

Result<ProcessOutput> run_process(const ProcessRequest& proc) {
  if (proc.argv.empty()) return Error::os(ENOENT);
  ORVEL_ASSIGN_OR_RETURN(std::string program, find_program(proc));

  SpawnSetup setup;
  // The child starts with an empty signal mask and SIGPIPE, SIGINT and
  // SIGQUIT at their default actions, whatever orvel itself blocks or ignores
  // (orvel may ignore the interrupts while a child in its group waits, as
  // `system()` does, and Ctrl-C must still end the child).
  sigset_t empty, pipe_only, defaults;
  sigemptyset(&empty);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  defaults = pipe_only;
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A child in a group of the terminal's background that reads it would be
  // stopped (SIGTTIN): one that may read it stays in orvel's group.
  const bool own_group = proc.stdin_mode != StdinMode::Inherit || proc.time_limit.has_value();
  if (own_group) {
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  if (proc.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, proc.cwd->c_str()))
      return Error::os(rc);
  }

  Fd in_parent, in_child, out_parent, out_child, err_parent, err_child;
  if (proc.stdin_mode == StdinMode::Null) {
    if (int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0))
      return Error::os(rc);
  } else if (proc.stdin_mode == StdinMode::Bytes) {
    ORVEL_ASSIGN_OR_RETURN(Pipe p, make_pipe());
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, p.read.get(), 0))
      return Error::os(rc);
    in_parent = std::move(p.write);
    in_child = std::move(p.read);
  }
  ORVEL_TRY(set_output(setup, proc.stdout_mode, 1, out_parent, out_child));
  ORVEL_TRY(set_output(setup, proc.stderr_mode, 2, err_parent, err_child));

  // The child gets standard input, output and error and nothing else: the
  // HTTP library's sockets and whatever else is open without close-on-exec
  // are not a helper program's business. Last, after the dup2s onto 0-2.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) return Error::os(rc);

  std::vector<std::string> args = proc.argv;
  std::vector<std::string> env = child_environment(proc);
  std::vector<char*> c_args = c_strings(args), c_env = c_strings(env);

  std::optional<EndingSignalsPassedOn> passed_on;
  if (own_group) passed_on.emplace();
  pid_t pid;
  std::optional<RegisteredGroup> group;
  {
    // Held back on this thread from the spawn until the group is known, so
    // that an ending signal taken here in between still ends the child.
    // The child's own mask is set by the spawn.
    std::optional<EndingSignalsHeld> held;
    if (own_group) held.emplace();
    // glibc reports a failed exec (ENOENT, EACCES, ...) here rather than as a
    // child that exits with 127.
    if (int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, c_args.data(),
                               c_env.data()))
      return Error::os(rc);
    // The group's id is the child's: valid until the child is reaped, below.
    if (own_group) group.emplace(pid);
  }
  in_child.reset();
  out_child.reset();
  err_child.reset();

  // Writing to a child that has exited raises SIGPIPE in this thread; keep it
  // blocked while feeding input and discard it afterwards, so that a missing
  // ignore_sigpipe() can never kill the program.
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  ProcessOutput result;
  Deadline deadline;
  if (proc.time_limit) deadline = std::chrono::steady_clock::now() + *proc.time_limit;
  Status exchanged = exchange(in_parent, proc.stdin_bytes, out_parent, result.out, err_parent, result.err,
                              deadline, result.timed_out);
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
  auto ended = [&](int flags) {
    siginfo_t info{};
    int rc;
    do rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    return info.si_pid == 0 ? 0 : 1;
  };
  int exited = 0;
  if (deadline && !result.timed_out) {
    // A child that closed its outputs may still run: it is waited for only
    // until the deadline too. Polled, since waitid takes no time limit.
    std::chrono::milliseconds pause{1};
    while ((exited = ended(WNOHANG)) == 0) {
      const int left = millis_left(deadline);
      if (left == 0) {
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  // A limited child's time is over for everything it started, whether it
  // ended in time or not; its group is its own.
  if (deadline) (void)::kill(-pid, SIGKILL);
  if (exited == 0) exited = ended(0);
  if (exited < 0) return Error::last_os_error();
  group.reset();
  int status = 0;
  pid_t reaped;
  do reaped = ::waitpid(pid, &status, 0);
  while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return Error::last_os_error();
  if (!exchanged) return std::move(exchanged).error();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void end_child_groups(int signal) {
  for (std::atomic<pid_t>& slot : g_child_groups) {
    pid_t group = slot.load();
    if (group <= 0 || !slot.compare_exchange_strong(group, -group)) continue;
    (void)::kill(-group, signal);
    slot.store(group);
  }
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvel

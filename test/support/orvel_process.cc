#include "test/support/orvel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace orvel::testing {

namespace {

// The test's environment with the sandbox's settings over it.
std::vector<std::string> child_environment(const Sandbox& sandbox) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    if (eq != std::string_view::npos) vars[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& [name, value] : sandbox.env()) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// What /proc shows of a process at one look: every thread's state and
// context-switch counts, and whether any signal waits to be taken; none when
// the process is gone.
std::optional<std::string> snapshot(pid_t pid) {
  namespace fs = std::filesystem;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::string seen;
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator(proc / "task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("State:") || line.starts_with("SigPnd:") || line.starts_with("ShdPnd:") ||
          line.find("ctxt_switches:") != std::string::npos)
        seen += line + "\n";
    }
  }
  if (ec || seen.empty()) return std::nullopt;
  return seen;
}

// Every thread asleep (or ended) and no signal pending, in a snapshot.
bool quiet(const std::string& seen) {
  std::size_t at = 0;
  while (at < seen.size()) {
    const std::size_t end = seen.find('\n', at);
    const std::string_view line(seen.data() + at, end - at);
    at = end + 1;
    if (line.starts_with("State:") && line.find("S (sleeping)") == std::string_view::npos &&
        line.find("Z (zombie)") == std::string_view::npos)
      return false;
    if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
        line.find_first_not_of("0\t ", 7) != std::string_view::npos)
      return false;
  }
  return true;
}

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

OrvelProcess::OrvelProcess(const Sandbox& sandbox, const std::vector<std::string>& args)
    : OrvelProcess(sandbox, args, -1) {}

OrvelProcess::OrvelProcess(const Sandbox& sandbox, const std::vector<std::string>& args, int output_fd) {
  start(sandbox, args, output_fd, std::nullopt);
}

OrvelProcess::OrvelProcess(const Sandbox& sandbox, const std::vector<std::string>& args, std::string_view input) {
  start(sandbox, args, -1, input);
}

void OrvelProcess::start(const Sandbox& sandbox, const std::vector<std::string>& args, int output_fd,
                         std::optional<std::string_view> input) {
  int in_pipe[2] = {-1, -1};
  if (input) {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    // Written whole before the start: it fits the pipe, so nobody waits.
    if (::write(in_pipe[1], input->data(), input->size()) != static_cast<ssize_t>(input->size()))
      throw std::system_error(errno, std::generic_category(), "write standard input");
    ::close(in_pipe[1]);
  }
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");

  std::vector<std::string> argv_text{sandbox.binary()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = child_environment(sandbox);
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& var : env_text) envp.push_back(var.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output_fd < 0 ? out_pipe[1] : output_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, output_fd < 0 ? err_pipe[1] : output_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, sandbox.root().c_str());
  // The test runner may have the stopping signals ignored or blocked; the
  // child starts with the defaults, as from a shell.
  posix_spawnattr_t attr;
  check(posix_spawnattr_init(&attr), "posix_spawnattr_init");
  sigset_t none, all;
  sigemptyset(&none);
  sigemptyset(&all);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&all, signal);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A process group of its own, like a shell's job, so that a test can
  // interrupt it with its children as Ctrl-C would.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (input) ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::system_error(rc, std::generic_category(), "posix_spawn");
  }
  reader_ = std::thread([this, out_fd = out_pipe[0], err_fd = err_pipe[0]] { read_output(out_fd, err_fd); });
}

OrvelProcess::~OrvelProcess() {
  if (!ended_) {
    // The whole group, which the process still holds: a child it left
    // would keep the output open.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  reader_.join();
}

void OrvelProcess::read_output(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(mutex_);
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool OrvelProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos || closed_; }) &&
         out_.find(text) != std::string::npos;
}

std::string OrvelProcess::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string OrvelProcess::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

// Until `wait` reaps it, the process (a zombie at worst) holds its id and
// its group's, so neither can name another process or group.
void OrvelProcess::signal(int signal) const {
  if (!ended_) ::kill(pid_, signal);
}

void OrvelProcess::signal_group(int signal) const {
  if (!ended_) ::kill(-pid_, signal);
}

bool OrvelProcess::wait_until_settled(std::chrono::milliseconds limit) const {
  return ended_ || testing::wait_until_settled(pid_, limit);
}

bool wait_until_settled(pid_t pid, std::chrono::milliseconds limit) {
  // One quiet look is not enough: a thread seen asleep may be woken by
  // another seen later (a signal handler writing to the event loop's pipe).
  // Two equal quiet looks in a row leave no thread that ran in between.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> before = snapshot(pid);
  for (;;) {
    if (!before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::optional<std::string> now = snapshot(pid);
    if (!now || (quiet(*now) && now == before)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    before = std::move(now);
  }
}

long OrvelProcess::peak_rss_kib() const {
  if (ended_) return ended_peak_rss_kib_;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

OrvelRun OrvelProcess::wait(std::chrono::milliseconds limit) { return wait_for_end(limit, false); }

OrvelRun OrvelProcess::wait_ending_group(std::chrono::milliseconds limit) { return wait_for_end(limit, true); }

OrvelRun OrvelProcess::wait_for_end(std::chrono::milliseconds limit, bool end_group) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_) {
    // Seen ended without being reaped, so that the group can still be
    // signalled under an id nobody else has.
    siginfo_t seen{};
    const bool exited = ::waitid(P_PID, static_cast<id_t>(pid_), &seen, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        seen.si_pid == pid_;
    const bool late = !exited && std::chrono::steady_clock::now() >= deadline;
    if (!exited && !late) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (late) ::kill(pid_, SIGKILL);
    if (end_group || late) ::kill(-pid_, SIGKILL);
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ended_ = true;
    ended_peak_rss_kib_ = usage.ru_maxrss;
    status_ = !late && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    signal_ = !late && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  {
    // The pipes close when the process (and anything it left) is gone.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_; });
  }
  OrvelRun run;
  run.status = status_;
  run.signal = signal_;
  run.out = out();
  run.err = err();
  return run;
}

}  // namespace orvel::testing

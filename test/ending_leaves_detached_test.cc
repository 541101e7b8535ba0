// What an ending of orvel leaves alone, through the real binary: a browser a
// launcher detached into a session of its own, an ssh master that left the
// client's session to outlive it, and a job the program never started (one
// a wrapper started before `exec orvel`). None is signalled, and none is
// kept as orvel's zombie once it has ended.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/running_sleep.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;

// `xdg-open` with no browser running: it starts one in a session of its own,
// with nothing of the launcher's open, and returns. The browser's id goes to
// "$STUB_DIR/pids" and it runs $STUB_BROWSER_SECONDS.
constexpr char kLauncher[] = R"(#!/bin/sh
setsid sh -c 'echo $$ >>"$0/pids"; exec sleep "$1"' "$STUB_DIR" "${STUB_BROWSER_SECONDS:-300}" \
  </dev/null >/dev/null 2>&1 &
exit 0
)";

// `ssh` under ControlPersist: the master daemonises (a session of its own)
// to serve later connections, and the client goes on over it until a signal
// ends it. The master's id goes to "$STUB_DIR/pids".
constexpr char kSsh[] = R"(#!/bin/sh
setsid sh -c 'echo $$ >>"$0/pids"; exec sleep 300' "$STUB_DIR" </dev/null >/dev/null 2>&1 &
exec sleep 300
)";

class EndingLeavesDetached : public ::testing::Test {
 protected:
  EndingLeavesDetached() {
    fs::create_directories(stub_);
    for (const auto& [name, text] : {std::pair{"xdg-open", kLauncher}, std::pair{"ssh", kSsh}}) {
      std::ofstream(sandbox_.bin() / name) << text;
      fs::permissions(sandbox_.bin() / name, fs::perms::owner_all);
    }
    for (const char* tool : {"setsid", "sh", "sleep"}) EXPECT_TRUE(sandbox_.link_tool(tool)) << tool;
    sandbox_.set_env("STUB_DIR", stub_.string());
    sandbox_.set_env("ORVEL_BROWSER", std::nullopt);
    sandbox_.set_env("ORVEL_BROWSER_LAUNCH_LOG", std::nullopt);
    // Standard input is a FIFO the test holds open: a prompt waits on it
    // until the test writes or closes it.
    EXPECT_EQ(::mkfifo(input_.c_str(), 0600), 0);
    input_fd_ = ::open(input_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(input_fd_, 0);
    // Run by a shell that may start a job first and then becomes orvel.
    sandbox_.use_binary("/bin/sh");
  }

  ~EndingLeavesDetached() override {
    if (input_fd_ >= 0) ::close(input_fd_);
    // The detached stand-ins this test started, and a job started before
    // orvel, outlive every run by design: they go with the test.
    for (const pid_t pid : recorded(stub_ / "pids"))
      if (sleep_runs(pid)) ::kill(pid, SIGKILL);
    if (job_ > 0 && sleep_runs(job_)) ::kill(job_, SIGKILL);
  }

  /// Starts `orvel args` with the FIFO as standard input, after `first` (a
  /// line of shell run before the shell becomes orvel).
  std::unique_ptr<OrvelProcess> start(const std::vector<std::string>& args, const std::string& first = ":") {
    std::vector<std::string> argv = {"-c", first + "\nexec \"$0\" \"$@\" <\"$ORVEL_TEST_INPUT\"", orvel_};
    argv.insert(argv.end(), args.begin(), args.end());
    sandbox_.set_env("ORVEL_TEST_INPUT", input_.string());
    return std::make_unique<OrvelProcess>(sandbox_, argv);
  }

  /// The ids recorded one a line in `file`.
  static std::vector<pid_t> recorded(const fs::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }

  /// The first detached stand-in, once it runs as `sleep`; 0 if none came.
  pid_t detached() {
    pid_t pid = 0;
    wait_until([&] {
      const std::vector<pid_t> pids = recorded(stub_ / "pids");
      pid = pids.empty() ? 0 : pids.front();
      return pid > 0 && sleep_runs(pid);
    });
    return pid;
  }

  Sandbox sandbox_;
  const std::string orvel_ = sandbox_.binary();
  const fs::path stub_ = sandbox_.root() / "stub";
  const fs::path input_ = sandbox_.root() / "input";
  int input_fd_ = -1;
  pid_t job_ = 0;
};

// The parent and state of `pid` from /proc, none once it is gone.
struct Seen {
  pid_t parent = 0;
  char state = 0;
};
std::optional<Seen> look_at(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  Seen seen;
  long parent = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &seen.state, &parent) != 2) return std::nullopt;
  seen.parent = static_cast<pid_t>(parent);
  return seen;
}

// At `auth login`'s code prompt, once the launcher has returned and the
// browser runs in its own session: Ctrl-C (to the job, as the terminal
// sends it), TERM or HUP end the run by that signal, soon (nothing of its
// own is left to wait for), and the browser runs on; so it does when the
// run ends by itself (the input ends with no code).
TEST_F(EndingLeavesDetached, ABrowserALauncherDetachedOutlivesTheSignInHoweverItEnds) {
  const struct {
    const char* name;
    int signal;  // 0: the input ends
    bool to_group;
  } cases[] = {
      {"Ctrl-C", SIGINT, true},
      {"TERM", SIGTERM, false},
      {"HUP", SIGHUP, false},
      {"TERM to the job", SIGTERM, true},
      {"no code", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(stub_ / "pids");
    std::unique_ptr<OrvelProcess> login = start({"auth", "login"});
    ASSERT_TRUE(login->wait_for_output("Browser code: ")) << login->err();
    const pid_t browser = detached();
    ASSERT_GT(browser, 0) << login->err();
    if (c.signal == 0) {
      ::close(input_fd_);
      input_fd_ = -1;
    } else if (c.to_group) {
      login->signal_group(c.signal);
    } else {
      login->signal(c.signal);
    }
    // Bounded only to catch a hang.
    const OrvelRun r = login->wait(std::chrono::seconds(20));
    if (c.signal == 0) {
      EXPECT_EQ(r.status, 1) << r.err;
      input_fd_ = ::open(input_.c_str(), O_RDWR | O_CLOEXEC);
    } else {
      EXPECT_EQ(r.signal, c.signal) << r.status << " " << r.err;
    }
    EXPECT_TRUE(sleep_runs(browser));
  }
}

// A detached browser that ends while the sign-in waits for its code is
// never orvel's: it is not kept as orvel's zombie.
TEST_F(EndingLeavesDetached, ADetachedBrowserThatEndedIsNotHeldAsAZombie) {
  sandbox_.set_env("STUB_BROWSER_SECONDS", "0.2");
  std::unique_ptr<OrvelProcess> login = start({"auth", "login"});
  ASSERT_TRUE(login->wait_for_output("Browser code: ")) << login->err();
  std::vector<pid_t> pids;
  ASSERT_TRUE(wait_until([&] { return !(pids = recorded(stub_ / "pids")).empty(); }));
  const pid_t browser = pids.front();
  // Gone, or a zombie of whoever reaps it: never one of orvel's.
  EXPECT_TRUE(wait_until(
      [&] {
        const std::optional<Seen> seen = look_at(browser);
        return !seen || (seen->state == 'Z' && seen->parent != login->pid());
      },
      std::chrono::seconds(20)));
  const std::optional<Seen> seen = look_at(browser);
  EXPECT_FALSE(seen && seen->parent == login->pid()) << "orvel holds it";
  login->signal_group(SIGINT);
  EXPECT_EQ(login->wait(std::chrono::seconds(20)).signal, SIGINT);
}

// `auth git-ssh` ended while ssh runs, by TERM or HUP to the program or its
// job (a supervisor's stop, a closed terminal): the client goes with it, the
// master that left for a session of its own stays for the connections it
// serves.
TEST_F(EndingLeavesDetached, AnSshMasterOutlivesTheWrapper) {
  const fs::path key = sandbox_.root() / "keys" / "id";
  fs::create_directories(key.parent_path());
  std::ofstream(key) << "private";
  std::ofstream(key.string() + ".pub") << "ssh-ed25519 AAAAkey orvel git-cert\n";
  const struct {
    const char* name;
    int signal;
    bool to_group;
  } cases[] = {
      {"TERM", SIGTERM, false},
      {"HUP", SIGHUP, false},
      {"TERM to the job", SIGTERM, true},
      {"HUP to the job", SIGHUP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(stub_ / "pids");
    std::unique_ptr<OrvelProcess> wrapper =
        start({"auth", "git-ssh", "--key-path", key.string(), "--", "git@elsewhere.example", "git-upload-pack 'o/r'"});
    const pid_t master = detached();
    ASSERT_GT(master, 0) << wrapper->err();
    if (c.to_group)
      wrapper->signal_group(c.signal);
    else
      wrapper->signal(c.signal);
    const OrvelRun r = wrapper->wait(std::chrono::seconds(20));
    EXPECT_EQ(r.signal, c.signal) << r.status << " " << r.err;
    EXPECT_TRUE(sleep_runs(master));
  }
}

// Jobs a wrapper started before `exec orvel` are orvel's children from the
// start, yet not the run's: one that ends meanwhile is reaped, not held as
// orvel's zombie, and a TERM that ends the sign-in leaves the other running.
TEST_F(EndingLeavesDetached, JobsStartedBeforeTheProgramAreNotItsToEndOrHold) {
  sandbox_.set_env("ORVEL_BROWSER", "none");
  const fs::path jobs = stub_ / "jobs";
  std::unique_ptr<OrvelProcess> login =
      start({"auth", "login"}, "for t in 300 0.2; do sleep $t </dev/null >/dev/null 2>&1 & echo $! >>\"" +
                                   jobs.string() + "\"; done");
  ASSERT_TRUE(login->wait_for_output("Browser code: ")) << login->err();
  std::vector<pid_t> pids;
  ASSERT_TRUE(wait_until([&] { return (pids = recorded(jobs)).size() == 2; }));
  job_ = pids[0];
  const pid_t short_job = pids[1];
  ASSERT_TRUE(wait_until([&] { return sleep_runs(job_); }));
  const std::optional<Seen> seen = look_at(job_);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->parent, login->pid()) << "the job is orvel's child";
  EXPECT_TRUE(wait_until([&] { return !look_at(short_job); }, std::chrono::seconds(20)))
      << "orvel holds the ended job as a zombie";
  login->signal(SIGTERM);
  const OrvelRun r = login->wait(std::chrono::seconds(20));
  EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
  EXPECT_TRUE(sleep_runs(job_));
}

}  // namespace
}  // namespace orvel::testing

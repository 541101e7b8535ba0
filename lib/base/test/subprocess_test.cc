#include "lib/base/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/ending.h"
#include "lib/base/said_on_signal.h"
#include "test/support/running_sleep.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::sleep_ends;

ProcessRequest shell(std::string script) {
  ProcessRequest proc;
  proc.argv = {"sh", "-c", std::move(script)};
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  return proc;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvel-subprocess-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_script(const fs::path& path, const std::string& body, fs::perms perms) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, perms);
}

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
  auto r = run_process(shell("printf 'to out'; printf 'to\\nerr' >&2; exit 3"));
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->out, "to out");
  EXPECT_EQ(r->err, "to\nerr");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->signal, std::nullopt);
  EXPECT_FALSE(r->success());

  auto ok = run_process(shell("exit 0"));
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->success());
}

TEST(RunProcess, ReportsASignalInsteadOfAnExitCode) {
  auto r = run_process(shell("kill -TERM $$"));
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_EQ(r->exit_code, std::nullopt);
  EXPECT_FALSE(r->success());
}

TEST(RunProcess, FeedsStdinBytesThenCloses) {
  ProcessRequest proc = shell("cat; echo end");
  proc.stdin_mode = StdinMode::Bytes;
  proc.stdin_bytes = std::string("one\0two\n", 8);
  auto r = run_process(proc);
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->out, std::string("one\0two\nend\n", 12));

  proc.stdin_bytes.clear();  // empty input is an immediate end of file
  r = run_process(proc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "end\n");
}

TEST(RunProcess, NullStreamsDiscardAndGiveEndOfFile) {
  ProcessRequest proc = shell("cat; echo printed; echo noise >&2");
  proc.stdout_mode = OutputMode::Null;
  proc.stderr_mode = OutputMode::Null;
  auto r = run_process(proc);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");
}

TEST(RunProcess, MegabytesInBothDirectionsDoNotDeadlock) {
  const std::size_t mib = 1 << 20;
  ProcessRequest proc = shell("cat; head -c 1048576 /dev/zero >&2");
  proc.stdin_mode = StdinMode::Bytes;
  proc.stdin_bytes.assign(mib, 'x');
  auto r = run_process(proc);
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->out, proc.stdin_bytes);
  EXPECT_EQ(r->err, std::string(mib, '\0'));
}

TEST(RunProcess, ChildThatIgnoresItsInputIsNotAFailure) {
  // This test binary does not ignore SIGPIPE: the write to the closed pipe
  // must not kill it.
  ProcessRequest proc = shell("exec 0<&-; printf done");
  proc.stdin_mode = StdinMode::Bytes;
  proc.stdin_bytes.assign(4 << 20, 'x');
  auto r = run_process(proc);
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->out, "done");
  EXPECT_TRUE(r->success());
}

TEST(RunProcess, ChildKeepsTheDefaultSigpipeActionWhenOrvelIgnoresIt) {
  // 141 = 128 + SIGPIPE: `yes` was killed by the signal rather than told
  // EPIPE, so pipelines in children end as they would from a shell.
  ProcessRequest proc;
  proc.argv = {"bash", "-c", "yes | true; echo ${PIPESTATUS[0]}"};
  proc.stdout_mode = OutputMode::Capture;
  ignore_sigpipe();
  auto r = run_process(proc);
  ::signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->out, "141\n");
}

TEST(RunProcess, ChildGetsTheDefaultInterruptActionsWhileOrvelIgnoresThem) {
  // A caller that waits out Ctrl-C itself must not pass that on: the child
  // ends by the signal as it would when started from a shell.
  struct sigaction ignore {}, saved_int {}, saved_quit {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved_int);
  ::sigaction(SIGQUIT, &ignore, &saved_quit);
  for (const char* signal : {"INT", "QUIT"}) {
    ProcessRequest proc = shell(std::string("kill -") + signal + " $$; echo survived");
    proc.stdout_mode = OutputMode::Capture;
    auto r = run_process(proc);
    ASSERT_TRUE(r.ok()) << r.error().report();
    EXPECT_EQ(r->out, "") << signal;
    EXPECT_TRUE(r->signal.has_value()) << signal;
  }
  ::sigaction(SIGINT, &saved_int, nullptr);
  ::sigaction(SIGQUIT, &saved_quit, nullptr);
}

// Past its time limit a child is killed and the run says so, whether it
// still writes or has closed its outputs; a child that ends in time is not
// touched, even when it left its outputs to a descendant (which the limit
// ends).
TEST(RunProcess, ATimeLimitEndsTheRunWhateverTheChildHolds) {
  struct Case {
    const char* name;
    const char* script;
    bool timed_out;
    std::optional<int> signal;
    std::optional<int> exit_code;
    const char* out;
  } cases[] = {
      {"ends in time", "echo done", false, std::nullopt, 0, "done\n"},
      {"keeps its outputs open", "echo started; exec sleep 60", true, SIGKILL, std::nullopt, "started\n"},
      {"closes its outputs", "exec >&- 2>&-; exec sleep 60", true, SIGKILL, std::nullopt, ""},
      {"a descendant holds them", "sleep 20 & echo left", false, std::nullopt, 0, "left\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRequest proc = shell(c.script);
    proc.time_limit = std::chrono::milliseconds(c.timed_out ? 300 : 30'000);
    const auto started = std::chrono::steady_clock::now();
    auto r = run_process(proc);
    ASSERT_TRUE(r.ok()) << r.error().report();
    // Only a hang is caught here: the sleeps are far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(r->timed_out, c.timed_out);
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->success(), !c.timed_out);
  }
}

// The id a script wrote to `file`, once it is there.
pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// The process group a script ran in, against its own id and this one's.
TEST(RunProcess, AChildRunsInAGroupOfItsOwnUnlessItMayReadTheTerminal) {
  struct Case {
    const char* name;
    StdinMode stdin_mode;
    bool limited;
    bool own_group;
  } cases[] = {
      {"no input", StdinMode::Null, false, true},
      {"fed input", StdinMode::Bytes, false, true},
      {"orvel's input", StdinMode::Inherit, false, false},
      {"orvel's input under a time limit", StdinMode::Inherit, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRequest proc = shell("echo $$ $(cut -d' ' -f5 /proc/$$/stat)");
    proc.stdin_mode = c.stdin_mode;
    proc.stdin_bytes = "x";
    if (c.limited) proc.time_limit = std::chrono::seconds(60);
    auto r = run_process(proc);
    ASSERT_TRUE(r.ok()) << r.error().report();
    std::istringstream words(r->out);
    pid_t self = 0, group = 0;
    ASSERT_TRUE(words >> self >> group) << r->out;
    EXPECT_EQ(group, c.own_group ? self : ::getpgrp());
  }
}

// Nothing the child started outlives its limit: not a descendant that
// holds its outputs, nor one left running with them closed when the child
// itself ends in time, nor one beside a child that overruns.
TEST(RunProcess, ATimeLimitEndsEveryProcessTheChildStarted) {
  struct Case {
    const char* name;
    const char* script;
    bool timed_out;
  } cases[] = {
      {"a descendant holds the outputs", "sleep 60 & echo $! >\"$0\"; echo left", false},
      {"a descendant left behind", "sleep 60 >/dev/null 2>&1 & echo $! >\"$0\"; echo left", false},
      {"the child overruns", "sleep 60 >/dev/null 2>&1 & echo $! >\"$0\"; exec sleep 60", true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pid_file = dir.path() / "pid";
    fs::remove(pid_file);
    ProcessRequest proc = shell(c.script);
    proc.argv.push_back(pid_file.string());
    proc.time_limit = std::chrono::milliseconds(c.timed_out ? 300 : 30'000);
    auto r = run_process(proc);
    ASSERT_TRUE(r.ok()) << r.error().report();
    EXPECT_EQ(r->timed_out, c.timed_out);
    const pid_t descendant = read_pid(pid_file);
    ASSERT_GT(descendant, 0);
    EXPECT_TRUE(sleep_ends(descendant));
  }
}

// A signal that ends orvel by its default action ends a child in a group
// of its own too, as the terminal would have when they shared one; what
// does not end by it (a descendant that ignores it) is killed with the
// group. A child without a limit is otherwise left to end by itself.
TEST(RunProcess, ASignalThatEndsOrvelEndsTheChildsGroup) {
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"ends by the signal", "sleep 60 & echo $! >\"$0\"; wait"},
      {"ignores it", "trap '' TERM; sleep 60 & echo $! >\"$0\"; wait"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pid_file = dir.path() / "pid";
    fs::remove(pid_file);
    const pid_t orvel = ::fork();
    if (orvel == 0) {
      ProcessRequest proc = shell(c.script);
      proc.argv.push_back(pid_file.string());
      (void)run_process(proc);
      ::_exit(0);
    }
    const pid_t descendant = read_pid(pid_file);
    ::kill(orvel, SIGTERM);
    int status = 0;
    ::waitpid(orvel, &status, 0);
    ASSERT_GT(descendant, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(sleep_ends(descendant));
  }
}

// A run is the child's: once it has ended, what it wrote is read and the
// run is over, whatever it left holding its outputs (a keyring helper's
// daemon), in a group of its own or in orvel's. The descendant still runs
// when the run returns: nothing waited for it.
TEST(RunProcess, TheRunEndsWithTheChildWhateverHoldsItsOutputs) {
  TempDir dir;
  for (StdinMode mode : {StdinMode::Null, StdinMode::Inherit}) {
    SCOPED_TRACE(mode == StdinMode::Null ? "a group of its own" : "orvel's group");
    const fs::path pid_file = dir.path() / "pid";
    fs::remove(pid_file);
    ProcessRequest proc = shell("sleep 30 & echo $! >\"$0\"; echo out; echo err >&2; exit 4");
    proc.stdin_mode = mode;
    proc.argv.push_back(pid_file.string());
    auto r = run_process(proc);
    ASSERT_TRUE(r.ok()) << r.error().report();
    const pid_t descendant = read_pid(pid_file);
    ASSERT_GT(descendant, 0);
    // `$!` names the forked shell, which becomes `sleep` only once it has
    // exec'd: on a loaded machine that can come after the run returns.
    bool runs = false;
    for (int i = 0; i < 1500 && !(runs = testing::sleep_runs(descendant)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(runs);
    EXPECT_EQ(r->exit_code, 4);
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_FALSE(r->timed_out);
  }
}

// What a forked stand-in for orvel wrote to standard error, and how it
// and its child ended, once it ran `proc` and was sent `signals`, 50 ms
// apart (Ctrl-C pressed twice), as soon as the child wrote its id to
// `<script's $0>.pid`. The stand-in says its stop line through
// `SaidOnSignal`, made at the ending by `read_back`, or by whether the
// record then holds "written". As the program does, it takes the ending
// signals before it starts a thread, and a second thread waits beside the
// run: a signal that landed there would end it at once.
struct StandInEnded {
  int status = 0;
  std::string said;
  // The signal that ended the child, as the kernel told its parent, or none
  // when it exited. A child that ends by a signal's default action has that
  // signal fixed as its end when it is sent, whether it runs before a later
  // SIGKILL or not: unlike a handler writing it down, this needs no CPU
  // within the ending's grace.
  std::optional<int> child_signal;
};
StandInEnded signal_while_running(ProcessRequest proc, const fs::path& record, std::vector<int> signals,
                                  std::function<std::string()> read_back = nullptr) {
  const fs::path said = record.string() + ".said";
  const fs::path pid_file = record.string() + ".pid";
  fs::remove(pid_file);
  proc.argv.push_back(record.string());
  const fs::path child_end = record.string() + ".child";
  fs::remove(child_end);
  const pid_t orvel = ::fork();
  if (orvel == 0) {
    // Held in every thread, so that it stays queued with what it tells
    // whatever reaps the child.
    sigset_t child_ends;
    sigemptyset(&child_ends);
    sigaddset(&child_ends, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &child_ends, nullptr);
    take_ending_signals();
    std::thread([] {
      for (;;) ::pause();
    }).detach();
    const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    if (!read_back) {
      read_back = [record] {
        std::ifstream in(record);
        std::string held;
        std::getline(in, held);
        return std::string(held == "written" ? "stopped: done" : "stopped: not done");
      };
    }
    const SaidOnSignal line([read_back = std::move(read_back), child_ends, child_end] {
      siginfo_t info{};
      const timespec bound{60, 0};
      const bool killed = ::sigtimedwait(&child_ends, &info, &bound) == SIGCHLD &&
                          (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
      std::ofstream(child_end) << (killed ? info.si_status : 0);
      return read_back();
    });
    (void)run_process(proc);
    ::_exit(0);
  }
  const pid_t child = read_pid(pid_file);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(orvel, signals[i]);
  }
  StandInEnded ended;
  ::waitpid(orvel, &ended.status, 0);
  EXPECT_GT(child, 0);
  std::ifstream in(said);
  std::getline(in, ended.said, '\0');
  int child_signal = 0;
  if (std::ifstream(child_end) >> child_signal && child_signal != 0) ended.child_signal = child_signal;
  return ended;
}

// At an ending orvel can catch, every child first gets the signal and a
// while to end by it: one in a group of its own (with its group) and one in
// orvel's (alone, as a foreground browser) ends by the signal, not by a
// kill. Only then does orvel say its line and end by the signal.
TEST(RunProcess, AtAnEndingEachChildGetsTheSignalBeforeAnythingIsKilled) {
  TempDir dir;
  for (StdinMode mode : {StdinMode::Null, StdinMode::Inherit}) {
    SCOPED_TRACE(mode == StdinMode::Null ? "a group of its own" : "orvel's group");
    const fs::path record = dir.path() / "record";
    ProcessRequest proc = shell("echo $$ >\"$0.pid\"; exec sleep 60");
    proc.stdin_mode = mode;
    const StandInEnded ended = signal_while_running(proc, record, {SIGTERM});
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM) << ended.status;
    EXPECT_EQ(ended.said, "stopped: not done\n");
    EXPECT_EQ(ended.child_signal, SIGTERM);
  }
}

// A writer of a file the user keeps is let finish before it gets the
// signal, and the line says its work is done: also when it prints more
// than a pipe holds first (the run goes on reading it), and whatever
// signals follow the first (a second Ctrl-C, a TERM after it, a closed
// terminal's two hang-ups). One that overruns the bound is named while it
// is waited for, gets the signal then, and ends by it, never killed before
// it could handle it. The run then ends by the first signal.
TEST(RunProcess, AWriterIsLetFinishAndOnlyThenGetsTheSignal) {
  constexpr char kFinishes[] = "sleep 0.3; echo written >\"$0\"";
  constexpr char kOverruns[] = "exec sleep 60";
  struct Case {
    const char* name;
    const char* work;
    std::vector<int> signals;
    const char* record;
    const char* said;
    std::optional<int> child_signal;
  } cases[] = {
      {"finishes within the bound", kFinishes, {SIGINT}, "written", "stopped: done\n", std::nullopt},
      {"prints more than a pipe holds", "sleep 0.3; head -c 300000 /dev/zero; echo written >\"$0\"", {SIGINT},
       "written", "stopped: done\n", std::nullopt},
      {"Ctrl-C twice", kFinishes, {SIGINT, SIGINT}, "written", "stopped: done\n", std::nullopt},
      {"a TERM after Ctrl-C", kFinishes, {SIGINT, SIGTERM}, "written", "stopped: done\n", std::nullopt},
      {"two hang-ups", kFinishes, {SIGHUP, SIGHUP}, "written", "stopped: done\n", std::nullopt},
      {"overruns it", kOverruns, {SIGINT}, "", "waiting for sh to finish writing (at most 3 s)\nstopped: not done\n",
       SIGINT},
      {"overruns it, Ctrl-C twice", kOverruns, {SIGINT, SIGINT}, "",
       "waiting for sh to finish writing (at most 3 s)\nstopped: not done\n", SIGINT},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path record = dir.path() / "record";
    fs::remove(record);
    ProcessRequest proc = shell(std::string("echo $$ >\"$0.pid\"; ") + c.work);
    proc.stdout_mode = OutputMode::Capture;
    proc.finish_at_ending = true;
    const StandInEnded ended = signal_while_running(proc, record, c.signals);
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == c.signals.front()) << ended.status;
    EXPECT_EQ(ended.said, c.said);
    EXPECT_EQ(ended.child_signal, c.child_signal);
    std::ifstream in(record);
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, c.record);
  }
}

// A stop line made at the ending reads what the writer left once it has
// ended, not what it had done when the signal came: in the program, or by
// a program of its own run there, which the ending bounds (one that never
// ends is ended, and the run still ends by its signal).
TEST(RunProcess, AStopLineReadBackAtTheEndingSeesWhatTheWriterLeft) {
  TempDir dir;
  const fs::path record = dir.path() / "record";
  auto read_here = [record] {
    std::ifstream in(record);
    std::string held;
    std::getline(in, held);
    return held;
  };
  auto read_by = [record](std::string script) {
    return [record, script] {
      ProcessRequest reader = shell(script);
      reader.argv.push_back(record.string());
      const Result<ProcessOutput> out = run_process(reader);
      if (!out) return out.error().message();
      if (out->timed_out) return std::string("the reader timed out");
      std::string held = out->out;
      if (!held.empty() && held.back() == '\n') held.pop_back();
      return held;
    };
  };
  const struct {
    const char* name;
    std::function<std::string()> read;
    const char* said;
  } cases[] = {
      {"read in the program", read_here, "stopped: the file holds written\n"},
      {"read by a program", read_by("cat \"$0\""), "stopped: the file holds written\n"},
      {"read by a program that never ends", read_by("sleep 60"), "stopped: the file holds the reader timed out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    ProcessRequest proc = shell("echo $$ >\"$0.pid\"; sleep 0.3; echo written >\"$0\"");
    proc.finish_at_ending = true;
    const StandInEnded ended = signal_while_running(proc, record, {SIGTERM}, [read = c.read] {
      const std::string held = read();
      return "stopped: the file holds " + (held.empty() ? std::string("nothing") : held);
    });
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM) << ended.status;
    EXPECT_EQ(ended.said, c.said);
  }
}

// At an ending, what a child started ends with it while it stays in the
// child's process group: in a group of its own, and in orvel's, where it is
// reached process by process (under a program in between too) since that
// group holds orvel's caller as well. What left the group (a browser a
// launcher detached into its own session, a daemon) is not the run's: it
// runs on.
TEST(RunProcess, AtAnEndingWhatStayedInTheChildsGroupEndsAndWhatLeftItRunsOn) {
  // Each starts a `sleep` whose id goes to "$0.left", and is signalled once
  // that process is `sleep`.
  constexpr char kStays[] = "sh -c 'echo $$ >\"$0.left\"; exec sleep 60' \"$0\" &";
  constexpr char kUnderAnother[] = "sh -c 'sh -c '\\''echo $$ >\"$0.left\"; exec sleep 60'\\'' \"$0\" & wait' \"$0\" &";
  constexpr char kLeaves[] = "setsid sh -c 'echo $$ >\"$0.left\"; exec sleep 60' \"$0\" &";
  const struct {
    const char* name;
    StdinMode mode;
    const char* start;
    bool ends;
  } cases[] = {
      {"stays, a group of its own", StdinMode::Null, kStays, true},
      {"stays, orvel's group", StdinMode::Inherit, kStays, true},
      {"stays under a program in between, orvel's group", StdinMode::Inherit, kUnderAnother, true},
      {"leaves, a group of its own", StdinMode::Null, kLeaves, false},
      {"leaves, orvel's group", StdinMode::Inherit, kLeaves, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path record = dir.path() / "record";
    const fs::path left_file = record.string() + ".left";
    fs::remove(left_file);
    ProcessRequest proc = shell(std::string(c.start) +
                                "\nuntil grep -qs '(sleep)' /proc/\"$(cat \"$0.left\" 2>/dev/null)\"/stat; do"
                                " sleep 0.01; done\necho $$ >\"$0.pid\"; wait");
    proc.stdin_mode = c.mode;
    const StandInEnded ended = signal_while_running(proc, record, {SIGTERM});
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM) << ended.status;
    const pid_t left = read_pid(left_file);
    ASSERT_GT(left, 0);
    if (c.ends) {
      EXPECT_TRUE(sleep_ends(left));
      continue;
    }
    EXPECT_TRUE(testing::sleep_runs(left));
    // Started by this test: it goes with it.
    if (testing::sleep_runs(left)) ::kill(left, SIGKILL);
  }
}

// SIGKILL cannot be caught, yet the child ends with orvel (the kernel's
// parent-death signal), in a group of its own or in orvel's.
TEST(RunProcess, AChildEndsWithOrvelKilled) {
  TempDir dir;
  for (StdinMode mode : {StdinMode::Null, StdinMode::Inherit}) {
    SCOPED_TRACE(mode == StdinMode::Null ? "a group of its own" : "orvel's group");
    const fs::path pid_file = dir.path() / "pid";
    fs::remove(pid_file);
    const pid_t orvel = ::fork();
    if (orvel == 0) {
      ProcessRequest proc = shell("echo $$ >\"$0\"; exec sleep 60");
      proc.stdin_mode = mode;
      proc.argv.push_back(pid_file.string());
      (void)run_process(proc);
      ::_exit(0);
    }
    const pid_t child = read_pid(pid_file);
    ASSERT_GT(child, 0);
    // Killed once it runs the program, not while the shell is about to.
    for (int i = 0; i < 3000 && !testing::sleep_runs(child); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(testing::sleep_runs(child));
    ::kill(orvel, SIGKILL);
    ::waitpid(orvel, nullptr, 0);
    EXPECT_TRUE(sleep_ends(child));
  }
}

// A child in a group of its own that uses the terminal is stopped by it
// (SIGTTIN for a read, SIGTTOU for a write under `stty tostop` or a change
// of its modes), where nobody would ever continue it: the stop is seen
// whether the child still holds its outputs or not, with or without a
// limit, and the child is killed and the run says why.
TEST(RunProcess, AChildTheTerminalStopsIsEndedAndSaysSo) {
  struct Case {
    const char* name;
    const char* script;
    bool limited;
    int stop;
  } cases[] = {
      {"a read", "echo before; kill -TTIN $$; echo after", false, SIGTTIN},
      {"a write", "echo before; kill -TTOU $$; echo after", false, SIGTTOU},
      {"with its outputs closed", "echo before; exec >&- 2>&-; kill -TTIN $$", false, SIGTTIN},
      {"under a limit", "echo before; kill -TTIN $$; echo after", true, SIGTTIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRequest proc = shell(c.script);
    if (c.limited) proc.time_limit = std::chrono::seconds(60);
    auto r = run_process(proc);
    ASSERT_TRUE(r.ok()) << r.error().report();
    EXPECT_EQ(r->stopped_by, c.stop);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_FALSE(r->timed_out);
    EXPECT_FALSE(r->success());
    EXPECT_EQ(r->out, "before\n");
    EXPECT_EQ(r->ending(), std::string("signal SIGKILL after the terminal stopped it with ") +
                               (c.stop == SIGTTIN ? "SIGTTIN" : "SIGTTOU"));
  }
}

// Time orvel spends stopped (Ctrl-Z until `fg`) does not count against a
// child's limit: the child goes on meanwhile, in a group of its own. One
// that ended during the stop is read as ended, with what it wrote; one that
// still runs has what was left of its time.
TEST(RunProcess, ALimitDoesNotCountTheTimeOrvelWasStopped) {
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"ends while orvel is stopped", "echo $$ >\"$0\"; sleep 0.5; echo done"},
      {"still runs when orvel goes on", "echo $$ >\"$0\"; sleep 4; echo done"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pid_file = dir.path() / "pid";
    fs::remove(pid_file);
    const pid_t orvel = ::fork();
    if (orvel == 0) {
      ProcessRequest proc = shell(c.script);
      proc.argv.push_back(pid_file.string());
      proc.time_limit = std::chrono::seconds(3);
      auto r = run_process(proc);
      ::_exit(!r ? 1 : r->timed_out ? 2 : r->out != "done\n" ? 3 : 0);
    }
    ASSERT_GT(read_pid(pid_file), 0);
    ::kill(orvel, SIGSTOP);
    // Longer than the whole limit: without the stop given back, the child
    // would be over its time.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ::kill(orvel, SIGCONT);
    int status = 0;
    ::waitpid(orvel, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(RunProcess, ProgramThatCannotStartIsAnOsError) {
  TempDir dir;
  write_script(dir.path() / "not-executable", "exit 0", fs::perms::owner_read);
  struct Case {
    std::vector<std::string> argv;
    int errnum;
    const char* message;
  };
  const Case cases[] = {
      {{"orvel-test-no-such-program"}, ENOENT, "No such file or directory (os error 2)"},
      {{(dir.path() / "missing").string()}, ENOENT, "No such file or directory (os error 2)"},
      {{(dir.path() / "not-executable").string()}, EACCES, "Permission denied (os error 13)"},
      {{""}, ENOENT, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    ProcessRequest proc;
    proc.argv = c.argv;
    auto r = run_process(proc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().os_code(), c.errnum);
  }
}

TEST(RunProcess, SearchesThePathGivenToTheChild) {
  TempDir dir;
  write_script(dir.path() / "orvel-test-tool", "printf 'found %s' \"$1\"", fs::perms::owner_all);
  ProcessRequest proc;
  proc.argv = {"orvel-test-tool", "it"};
  proc.stdout_mode = OutputMode::Capture;
  proc.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
  auto r = run_process(proc);
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->out, "found it");

  proc.env = {{"PATH", "/usr/bin:/bin"}};
  EXPECT_EQ(run_process(proc).error().os_code(), ENOENT);
}

TEST(RunProcess, AppliesEnvironmentChangesAndWorkingDirectory) {
  TempDir dir;
  ::setenv("ORVEL_TEST_INHERITED", "kept", 1);
  ::setenv("ORVEL_TEST_REMOVED", "present", 1);
  ProcessRequest proc = shell(
      "printf '%s|%s|%s|' \"$ORVEL_TEST_INHERITED\" \"${ORVEL_TEST_REMOVED-unset}\" "
      "\"$ORVEL_TEST_SET\"; pwd -P");
  proc.env = {{"ORVEL_TEST_REMOVED", std::nullopt}, {"ORVEL_TEST_SET", "a b=c"}};
  proc.cwd = dir.path().string();
  auto r = run_process(proc);
  ::unsetenv("ORVEL_TEST_INHERITED");
  ::unsetenv("ORVEL_TEST_REMOVED");
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->out, "kept|unset|a b=c|" + fs::canonical(dir.path()).string() + "\n");
}

}  // namespace
}  // namespace orvel

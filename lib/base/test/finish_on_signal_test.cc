#include "lib/base/finish_on_signal.h"
#include "lib/base/said_on_signal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/ending.h"
#include "lib/base/subprocess.h"
#include "test/support/running_sleep.h"
#include "test/support/sent_to_self.h"

namespace orvel {
namespace {

struct Ended {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;
  std::string err;
};

// Runs `step` in a child process whose standard error is kept, and how the
// child ended: by `step`'s own end (status 0), or by what it set off.
Ended in_child(const std::function<void()>& step) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    step();
    // As the program at its exit: an ending under way has the last word.
    wait_if_ending();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Ended ended;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) ended.err.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

constexpr char kFinishing[] = "finishing the step (at most 1 s); Ctrl-C again to stop now\n";

// How a guarded step ends under each signal and its settling: the first
// signal lets the step finish and say its outcome, then die by that
// signal; a second, or the bound, ends it at once with the cut line; a
// settled step ends at the next signal with its outcome; a signal the
// process ignores stays ignored, and once the guard is gone a signal ends
// the process as it always did.
TEST(FinishOnSignal, EachEndingSaysItsLineWithTheSignalsStatus) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::function<void()> step;
    int status;
    int signal;
    std::string err;
  } cases[] = {
      {"a first signal, then the outcome",
       [] {
         FinishOnSignal stop("the step", "cut", seconds(1));
         testing::send_to_self(SIGTERM);
         stop.settle("kept");
       },
       -1, SIGTERM, std::string(kFinishing) + "kept\n"},
      {"a second signal",
       [] {
         FinishOnSignal stop("the step", "cut", seconds(1));
         testing::send_to_self(SIGINT);
         testing::send_to_self(SIGINT);
         stop.settle("kept");
       },
       -1, SIGINT, std::string(kFinishing) + "cut\n"},
      {"the bound after a hang-up",
       [] {
         FinishOnSignal stop("the step", "cut", seconds(1));
         testing::send_to_self(SIGHUP);
         for (;;) ::pause();
       },
       -1, SIGHUP, std::string(kFinishing) + "cut\n"},
      {"the cut line as the step learned more",
       [] {
         FinishOnSignal stop("the step", "cut", seconds(1));
         stop.if_cut("cut after the answer");
         testing::send_to_self(SIGQUIT);
         testing::send_to_self(SIGTERM);
       },
       -1, SIGQUIT, std::string(kFinishing) + "cut after the answer\n"},
      {"settled, then a signal",
       [] {
         FinishOnSignal stop("the step", "cut", seconds(1));
         stop.settle("kept");
         testing::send_to_self(SIGTERM);
       },
       -1, SIGTERM, "kept\n"},
      {"settled, no signal", [] { FinishOnSignal("the step", "cut", seconds(1)).settle("kept"); }, 0, 0, ""},
      {"a signal taken and never settled",
       [] {
         FinishOnSignal stop("the step", "cut", seconds(1));
         testing::send_to_self(SIGINT);
       },
       -1, SIGINT, std::string(kFinishing) + "cut\n"},
      {"an ignored hang-up",
       [] {
         ::signal(SIGHUP, SIG_IGN);
         FinishOnSignal stop("the step", "cut", seconds(1));
         ::kill(::getpid(), SIGHUP);
         stop.settle("kept");
       },
       0, 0, ""},
      {"after the guard",
       [] {
         { FinishOnSignal("the step", "cut", seconds(1)).settle("kept"); }
         testing::send_to_self(SIGTERM);
       },
       -1, SIGTERM, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = in_child(c.step);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.signal, c.signal);
    EXPECT_EQ(ended.err, c.err);
  }
}

// The terminal's Ctrl-C goes to its whole foreground group (here a group
// this test makes): a program the step runs is outside it and finishes
// with the step; a second Ctrl-C cuts the step and ends the program too.
TEST(FinishOnSignal, AProgramTheStepRunsFinishesWithItAndGoesWithACut) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    int ctrl_c;
    const char* helper_sleeps;
    std::string err;
  } cases[] = {
      {"one Ctrl-C", 1, "1", "finishing the step (at most 30 s); Ctrl-C again to stop now\nhelper: exit status 0\n"},
      {"two", 2, "60", "finishing the step (at most 30 s); Ctrl-C again to stop now\ncut\n"},
  };
  std::string pattern = (fs::temp_directory_path() / "orvel-held-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path started = dir / c.name;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(pipe_fds[1], STDERR_FILENO);
      ::close(pipe_fds[0]);
      FinishOnSignal stop("the step", "cut");
      ProcessRequest helper;
      helper.argv = {"sh", "-c", "echo $$ >\"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep \"$1\"", started.string(),
                     c.helper_sleeps};
      helper.stdin_mode = StdinMode::Null;
      Result<ProcessOutput> ran = run_process(helper);
      stop.settle("helper: " + (ran ? ran->ending() : ran.error().report()));
      ::_exit(0);
    }
    ::setpgid(pid, pid);
    ::close(pipe_fds[1]);
    pid_t helper = 0;
    for (int i = 0; i < 3000 && helper == 0; ++i) {
      std::ifstream(started) >> helper;
      if (helper == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(-pid, SIGINT), 0);
    std::string err;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      const bool finishing_said = err.find('\n') == std::string::npos;
      err.append(buffer, static_cast<std::size_t>(n));
      // Sent once the first is taken: two at once would be one signal.
      if (c.ctrl_c == 2 && finishing_said && err.find('\n') != std::string::npos) ::kill(-pid, SIGINT);
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(testing::sleep_ends(helper));
  }
  fs::remove_all(dir);
}

// While the guard lives a signal says its line and the process dies by the
// signal; an ignored signal stays ignored, a step held by `FinishOnSignal`
// keeps its own lines, a second guard does not take over the first, and
// once the guard is gone a signal ends the process as it always did.
TEST(SaidOnSignal, ASignalWhileItLivesSaysItsLineAndEndsByTheSignal) {
  struct Case {
    const char* name;
    std::function<void()> step;
    int status;
    int signal;
    std::string err;
  } cases[] = {
      {"Ctrl-C",
       [] {
         SaidOnSignal said("sent");
         testing::send_to_self(SIGINT);
       },
       -1, SIGINT, "sent\n"},
      {"a hang-up",
       [] {
         SaidOnSignal said("sent\n");
         testing::send_to_self(SIGHUP);
       },
       -1, SIGHUP, "sent\n"},
      {"an ignored signal",
       [] {
         ::signal(SIGTERM, SIG_IGN);
         SaidOnSignal said("sent");
         ::kill(::getpid(), SIGTERM);
       },
       0, 0, ""},
      {"a step held under FinishOnSignal",
       [] {
         FinishOnSignal stop("the step", "cut");
         SaidOnSignal said("sent");
         testing::send_to_self(SIGTERM);
         stop.settle("kept");
       },
       -1, SIGTERM, "finishing the step (at most 30 s); Ctrl-C again to stop now\nkept\n"},
      {"a second guard",
       [] {
         SaidOnSignal first("first");
         { SaidOnSignal second("second"); }
         testing::send_to_self(SIGINT);
       },
       -1, SIGINT, "first\n"},
      {"after the guard",
       [] {
         { SaidOnSignal said("sent"); }
         testing::send_to_self(SIGINT);
       },
       -1, SIGINT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = in_child(c.step);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.signal, c.signal);
    EXPECT_EQ(ended.err, c.err);
  }
}

}  // namespace
}  // namespace orvel

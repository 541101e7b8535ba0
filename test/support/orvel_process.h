#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test/support/orvel_run.h"

namespace orvel::testing {

/// The built `orvel` running in the background in a sandbox, for commands
/// that serve until stopped: the test reads its output as it comes, sends
/// it Ctrl-C and waits for it to end. Standard input is empty. A process
/// still running when this goes is killed.
class OrvelProcess {
 public:
  OrvelProcess(const Sandbox& sandbox, const std::vector<std::string>& args);
  /// The same with standard output and error both on `output_fd` (a pipe
  /// nobody reads, a terminal), which this does not read: `out` and `err`
  /// stay empty.
  OrvelProcess(const Sandbox& sandbox, const std::vector<std::string>& args, int output_fd);
  /// The same with `input` (less than a pipe holds) on standard input, then
  /// its end: Git's side of `orvel git-credential`.
  OrvelProcess(const Sandbox& sandbox, const std::vector<std::string>& args, std::string_view input);
  ~OrvelProcess();
  OrvelProcess(const OrvelProcess&) = delete;
  OrvelProcess& operator=(const OrvelProcess&) = delete;

  /// Waits until standard output holds `text`, at most `limit`.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  /// Standard output and error so far.
  std::string out() const;
  std::string err() const;

  /// Sends `signal` to the process, as another process would; nothing once
  /// it has been waited for, when its id may be another process's.
  void signal(int signal) const;
  /// Sends SIGINT, as Ctrl-C at a terminal would.
  void interrupt() const { signal(SIGINT); }
  /// Sends SIGINT to its whole process group (it and every child it
  /// started), as Ctrl-C at a terminal does; nothing once it has been waited
  /// for, when the group's id may be another group's.
  void interrupt_group() const { signal_group(SIGINT); }
  /// Sends `signal` to its whole process group, as a shell's `kill %1` or a
  /// job runner does; the same care as `interrupt_group`.
  void signal_group(int signal) const;
  /// Waits until the process has taken every signal sent to it and none of
  /// its threads has anything left to do (each sleeps, and did not run
  /// between two looks), at most `limit`: whatever it does in answer to what
  /// it was sent so far is done. True at once when it has ended.
  bool wait_until_settled(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  /// Waits for the process to end, at most `limit`, then kills it (its
  /// status is then -1). Everything it wrote is in the result.
  OrvelRun wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// The same, and what it left running in its group (a child still
  /// waiting) is killed once it has ended, before its id is given back: its
  /// group's id is not another group's yet.
  OrvelRun wait_ending_group(std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Its id, to name it in what it writes (a staged file); signals go
  /// through `signal`.
  pid_t pid() const { return pid_; }
  /// The most memory the process has held resident, in KiB: from /proc
  /// while it runs, from the kernel's account of it once it has ended.
  long peak_rss_kib() const;
  /// Whether the process is gone (after `wait`).
  bool ended() const { return ended_; }

 private:
  void start(const Sandbox& sandbox, const std::vector<std::string>& args, int output_fd,
             std::optional<std::string_view> input);
  void read_output(int out_fd, int err_fd);
  OrvelRun wait_for_end(std::chrono::milliseconds limit, bool end_group);

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  int signal_ = 0;
  long ended_peak_rss_kib_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool closed_ = false;
  std::thread reader_;
};

/// Waits until the process `pid` has taken every signal sent to it and
/// none of its threads has anything left to do, as
/// `OrvelProcess::wait_until_settled` does, for a process the test did not
/// start itself (one a shell started). True at once when it is gone.
bool wait_until_settled(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace orvel::testing

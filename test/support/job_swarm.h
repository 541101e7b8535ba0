#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/plexa-protocol/source/frame.h"
#include "test/support/fake_tamsy_host.h"
#include "test/support/test_signer.h"

namespace orvel::testing {

/// The host's side of many jobs at once, as a busy Tamsy host drives
/// `tamsy connect`: each job's model asks, turn after turn, for the calls
/// of its script, then answers. Every frame the client sends is accounted
/// to its job, so that one lost or sent twice shows. Install `respond` as
/// the fake host's responder; it runs on the host's thread, the rest on
/// the test's.
class JobSwarm {
 public:
  /// What one job's model asks for: the sources its grant names, and the
  /// calls of each turn before it answers. Call ids are unique in a job.
  struct Script {
    std::vector<plexa::source::SourceRevisionRefV1> sources;
    std::vector<std::vector<plexa::source::SourceToolCallV1>> turns;
    /// The grant's budget, when not the builders' own.
    std::optional<plexa::source::SourceToolBudgetV1> budget;
  };

  /// Jobs that read `read_path` of the builders' source and list its root
  /// in each of `tool_turns` turns before they answer.
  JobSwarm(const test_support::TestSigner& signer, int tool_turns, std::string read_path);

  /// A dispatch of `job_id` granting the builders' source, dated around now
  /// (the client checks grants against the real clock); the job is
  /// accounted from here on.
  plexa::source::SourceFrameV1 dispatch(const std::string& job_id);
  /// The same for a job of `script`.
  plexa::source::SourceFrameV1 dispatch(const std::string& job_id, Script script);

  std::vector<plexa::source::SourceFrameV1> respond(const ClientMessage& message);

  /// Waits until every dispatched job has sent its cleanup_complete ack,
  /// at most `limit`.
  bool wait_until_all_cleaned_up(std::chrono::milliseconds limit);
  /// Waits until at most `open` dispatched jobs have not, at most `limit`.
  bool wait_until_open_at_most(std::size_t open, std::chrono::milliseconds limit);

  /// What each job's frames should have been and were not, one line per
  /// job and fault ("job-7: 0 dispatched acks"); empty when every ack,
  /// turn, tool message, result and cleanup came once, in order, and every
  /// job completed.
  std::vector<std::string> faults() const;

  /// Tool calls answered so far, and the time from each tool-use response
  /// leaving the host to the job's next turn arriving.
  std::size_t calls_answered() const;
  std::vector<std::chrono::steady_clock::duration> round_trips() const;

  /// One job as the host saw it: when it was dispatched, when each of its
  /// turns and its result came (if they did), and how each call was
  /// answered, in the order of its transcript ("result", "result,
  /// truncated", or "error: " and the message).
  struct Record {
    std::chrono::steady_clock::time_point dispatched;
    std::vector<std::chrono::steady_clock::time_point> turns;
    std::optional<std::chrono::steady_clock::time_point> result;
    std::vector<std::string> answers;
  };
  std::map<std::string, Record> records() const;

 private:
  struct Job {
    Script script;
    Record record;
    int dispatched_acks = 0;
    int cleanup_acks = 0;
    int results = 0;
    int errors = 0;
    std::map<std::string, int> turns;
    std::vector<std::string> faults;  // seen as the frames came
    bool completed = false;
    std::size_t transcript = 0;
    std::chrono::steady_clock::time_point answered;
  };

  void note(Job& job, const plexa::source::SourceJobModelTurnV1& turn, std::vector<plexa::source::SourceFrameV1>& out);

  const test_support::TestSigner& signer_;
  const Script default_script_;
  mutable std::mutex mutex_;
  std::condition_variable cleaned_up_;
  std::map<std::string, Job> jobs_;
  std::size_t open_jobs_ = 0;
  std::size_t calls_ = 0;
  std::vector<std::string> strays_;
  std::vector<std::chrono::steady_clock::duration> round_trips_;
};

}  // namespace orvel::testing

#pragma once

// A source session without a socket: job tasks on a runtime of their own,
// a test "host" that reads their outbound channel and answers turns through
// a scripted model, and the sources in temporary trees.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/async/channel.h"
#include "lib/base/async/runtime.h"
#include "lib/base/overloaded.h"
#include "lib/plexa-protocol/source/job.h"
#include "lib/plexa-source-client/runs/authorization.h"
#include "lib/plexa-source-client/runs/worker_pool.h"
#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/hooked_file_system.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "src/tamsy/connect/connect_session.h"
#include "src/tamsy/connect/job.h"
#include "src/tamsy/connect/job_channels.h"
#include "test/support/frame_builders.h"

namespace orvel::tamsy::testing {

using source_client::testing::FixedClock;
using source_client::testing::FixedRandomSource;
using source_client::testing::HookedFileSystem;
using source_client::testing::TempTree;
namespace ps = plexa::source;

/// Inside the validity window of the builders' envelopes.
inline source_client::UtcTime test_now() {
  return *source_client::parse_rfc3339_instant("2026-03-01T10:00:05Z");
}

/// Holds blocking work until the test lets it go.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    open_cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    open_cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable open_cv_;
  bool open_ = false;
};

/// What the scripted model puts into a job's inbox for one turn.
using Model = std::function<std::vector<JobInboxItem>(const ps::SourceJobModelTurnV1& turn)>;

struct HostedJob {
  ps::SourceJobDispatchV1 dispatch;
  Model model;
};

/// Everything the jobs sent, in order, with the route of the job.
struct HostLog {
  std::vector<JobOutput> outputs;

  /// One short text per output: "ack dispatched", "turn turn-1",
  /// "result completed", "error {message}", or the printed line.
  std::vector<std::string> summary(RouteId route = 0) const;
  std::vector<ps::SourceJobModelTurnV1> turns(RouteId route = 1) const;
  std::vector<std::string> lines() const;
  template <class T>
  std::vector<T> frames(RouteId route = 1) const {
    std::vector<T> found;
    for (const JobOutput& out : outputs)
      if (const auto* frame = std::get_if<JobFrame>(&out); frame && frame->route == route)
        if (const auto* record = std::get_if<T>(&frame->frame)) found.push_back(*record);
    return found;
  }
};

/// Lets a test act on an output as the host sees it (cancel a job, …).
using HostHook = std::function<void(const JobOutput& output, std::vector<async::Sender<JobInboxItem>>& inboxes)>;

/// One connect session's job machinery over a temporary source "notes"
/// (id `kSourceId`), with a fixed clock.
class JobBench {
 public:
  JobBench();
  ~JobBench();

  TempTree sources;
  /// Stands for the system temporary directory.
  TempTree temp;
  test_support::TestSigner signer;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(test_now());
  std::shared_ptr<HookedFileSystem> file_system = std::make_shared<HookedFileSystem>();
  std::shared_ptr<ConnectSession> session = std::make_shared<ConnectSession>();
  std::shared_ptr<source_client::WorkerPool> pool;

  /// Attaches a folder source of this machine under `id`.
  void attach(const std::string& id, const std::string& name, const std::filesystem::path& root,
              ps::SourceKindV1 kind = ps::SourceKindV1::directory);
  /// A dispatch of `job_id` whose one envelope holds `claims`.
  ps::SourceJobDispatchV1 dispatch(ps::SourceCapabilityClaimsV1 claims = test_support::make_claims(),
                                   const std::string& job_id = test_support::kJobId) const;

  /// Starts the jobs (route i + 1 for the i-th) and plays the host until
  /// each has sent its `Finished` line. Once per bench: the runtime does
  /// not run again after its main task.
  HostLog run(std::vector<HostedJob> jobs, HostHook hook = {});

  /// Where the jobs run, for a test that orders its own steps among theirs.
  async::Runtime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<async::Runtime> runtime_;
};

// Builders of the model's answers.
ps::SourceJobModelResponseV1 answer(const ps::SourceJobModelTurnV1& turn, std::string text);
ps::SourceJobModelResponseV1 tool_use(const ps::SourceJobModelTurnV1& turn, std::vector<ps::SourceToolCallV1> calls,
                                      std::string text = "");
ps::SourceToolCallV1 list_call(std::string call_id);
ps::SourceToolCallV1 read_call(std::string call_id, std::string logical_path);
ps::SourceToolCallV1 search_call(std::string call_id, std::string query, std::vector<std::string> evidence_ids);

/// The number of the turn ("turn-3" is 3).
int turn_number(const ps::SourceJobModelTurnV1& turn);

}  // namespace orvel::tamsy::testing

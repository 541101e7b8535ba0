#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/base/async/fair_gate.h"
#include "lib/base/async/fair_turn.h"
#include "lib/base/async/runtime.h"
#include "lib/base/async/semaphore.h"
#include "lib/plexa-source-client/ports/source_ports.h"
#include "lib/plexa-source-client/runs/client_config.h"
#include "lib/plexa-source-client/runs/kb_map_memo.h"
#include "lib/plexa-source-client/runs/run_state.h"

namespace orvel::source_client {

/// Most pieces of blocking work that stand aside for others at once, each
/// holding a blocking thread meanwhile: room for every job of a busy
/// session, well within the threads the blocking pool may start.
inline constexpr std::size_t kMaxWorkStandingAside = 256;

/// The gates one piece of blocking work passes: a per-run gate of the
/// lane's own, then the worker gate shared by every lane, in the lane's own
/// queue, so that lanes take the workers in turn.
struct WorkerLane {
  async::FairGate::Queue worker_queue;
  async::Semaphore per_run_gate;
};

/// A registered run and the gates its calls pass.
struct RunEntry {
  std::shared_ptr<RunState> run;
  async::FairGate::Queue worker_queue;
  async::Semaphore per_run_gate;
};

/// The running jobs of a session by job id, so that the session can cancel
/// them and count them for heartbeats. Its lock is held only for the map
/// (and for cancelling tokens); no blocking work happens under it.
class RunRegistry {
 public:
  /// Replaces an entry under the same id: the earlier run goes on for whoever
  /// holds it, but the registry no longer reaches it.
  void insert(RunEntry entry);
  /// Removes the entry of `job_id` only if it holds `run`.
  std::shared_ptr<RunState> remove(std::string_view job_id, const std::shared_ptr<RunState>& run);
  std::optional<RunEntry> find(std::string_view job_id) const;
  void cancel(std::string_view job_id) const;
  void cancel_all() const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, RunEntry> runs_;
};

/// What every job of one `tamsy connect` session shares: the ports, the
/// admission of blocking work, and the running jobs.
struct WorkerPool {
  WorkerPool(const SourceClientConfig& normalized, SourcePorts ports);

  SourcePorts ports;
  /// `workers` permits: blocking work of all runs at once, the runs (and
  /// other lanes) taken in turn. A call that has run a while steps aside
  /// for the others waiting (`async::yield_turn`): no job's calls wait for
  /// the whole of another job's costly calls.
  async::FairGate worker_gate;
  /// The permits of each lane's per-run gate.
  std::size_t per_run;
  RunRegistry runs;
  std::uint64_t max_readable_file_bytes;
  /// The knowledge-base maps built so far, for the connection's lifetime.
  std::shared_ptr<KbMapMemo> kb_maps = std::make_shared<KbMapMemo>();
};

/// A pool for `config` (its worker counts normalized) over `ports`.
std::shared_ptr<WorkerPool> new_worker_pool(const SourceClientConfig& config, SourcePorts ports);

/// A new queue of the shared worker gate and a new per-run gate of
/// `per_run` permits.
WorkerLane worker_lane(const WorkerPool& pool);

/// `work`, to run on a blocking thread as the work of `turn`: its pauses
/// (`async::yield_turn`) let others take the worker meanwhile.
template <class F>
auto on_turn(const async::Turn& turn, F work) {
  return [turn = turn.share(), work = std::move(work)]() mutable {
    const async::TurnOnThread on(turn);
    return work();
  };
}

/// Runs `work` on a blocking thread admitted by a new lane: one permit of
/// the lane's per-run gate, then a turn of the worker gate, both held until
/// the work has ended (the worker gate's given back first). Nothing when a
/// gate is closed or the work did not end normally; `work` is then dropped,
/// unrun if a gate was closed. `pool` must outlive the wait.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_on_new_lane(const WorkerPool& pool, F work) {
  WorkerLane lane = worker_lane(pool);
  Result<async::Permit> per_run = co_await lane.per_run_gate.acquire();
  if (!per_run) co_return std::nullopt;
  Result<async::Turn> worker = co_await async::acquire_turn(lane.worker_queue);
  if (!worker) co_return std::nullopt;
  auto admitted = on_turn(*worker, std::move(work));
  try {
    co_return co_await async::spawn_blocking(std::move(admitted));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

/// Registers `run` under its run id with a new lane; returns the shared
/// handle the job task keeps.
std::shared_ptr<RunState> register_run(WorkerPool& pool, RunState run);

/// Cancels the run under `job_id`, if any; the entry stays until finished.
void cancel_run(const WorkerPool& pool, std::string_view job_id);
void cancel_all_runs(const WorkerPool& pool);

/// Takes `run` out of the registry and returns it; nothing when the id is
/// not registered or now holds another run, so that a job that ends never
/// removes a later job registered under the same id.
std::shared_ptr<RunState> finish_run(WorkerPool& pool, std::string_view job_id, const std::shared_ptr<RunState>& run);

std::optional<RunEntry> lookup_run(const WorkerPool& pool, std::string_view job_id);

/// Registered runs, cancelled or not: the active job count of heartbeats.
std::size_t registered_run_count(const WorkerPool& pool);

}  // namespace orvel::source_client

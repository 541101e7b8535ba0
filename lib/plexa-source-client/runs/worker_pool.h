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

#include "lib/base/async/runtime.h"
#include "lib/base/async/semaphore.h"
#include "lib/plexa-source-client/ports/source_ports.h"
#include "lib/plexa-source-client/runs/client_config.h"
#include "lib/plexa-source-client/runs/kb_map_memo.h"
#include "lib/plexa-source-client/runs/run_state.h"

namespace orvel::source_client {

/// The gates one piece of blocking work passes: the worker gate shared by
/// every lane, and a per-run gate of the lane's own.
struct WorkerLane {
  async::Semaphore worker_gate;
  async::Semaphore per_run_gate;
};

/// A registered run and the gates its calls pass.
struct RunEntry {
  std::shared_ptr<RunState> run;
  async::Semaphore worker_gate;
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
  /// `workers` permits: blocking work of all runs at once.
  async::Semaphore worker_gate;
  /// The permits of each lane's per-run gate.
  std::size_t per_run;
  /// `blocking_permits` permits: one per tool call.
  async::Semaphore call_gate;
  RunRegistry runs;
  std::uint64_t max_readable_file_bytes;
  /// The knowledge-base maps built so far, for the connection's lifetime.
  std::shared_ptr<KbMapMemo> kb_maps = std::make_shared<KbMapMemo>();
};

/// A pool for `config` (its worker counts normalized) over `ports`.
std::shared_ptr<WorkerPool> new_worker_pool(const SourceClientConfig& config, SourcePorts ports);

/// The shared worker gate and a new per-run gate of `per_run` permits.
WorkerLane worker_lane(const WorkerPool& pool);

/// Runs `work` on a blocking thread admitted by a new lane: one permit of
/// the lane's per-run gate, then one of the worker gate, both held until the
/// work has ended (the worker gate's given back first). Nothing when a gate
/// is closed or the work did not end normally; `work` is then dropped,
/// unrun if a gate was closed. `pool` must outlive the wait.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_on_new_lane(const WorkerPool& pool, F work) {
  WorkerLane lane = worker_lane(pool);
  Result<async::Permit> per_run = co_await lane.per_run_gate.acquire();
  if (!per_run) co_return std::nullopt;
  Result<async::Permit> worker = co_await lane.worker_gate.acquire();
  if (!worker) co_return std::nullopt;
  try {
    co_return co_await async::spawn_blocking(std::move(work));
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

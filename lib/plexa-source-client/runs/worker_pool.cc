#include "lib/plexa-source-client/runs/worker_pool.h"

#include <utility>

namespace orvel::source_client {

void RunRegistry::insert(RunEntry entry) {
  std::string key = entry.run->run_id;
  std::optional<RunEntry> replaced;  // let go of outside the lock
  std::lock_guard lock(mu_);
  auto it = runs_.find(key);
  if (it == runs_.end()) {
    runs_.emplace(std::move(key), std::move(entry));
  } else {
    replaced = std::exchange(it->second, std::move(entry));
  }
}

std::shared_ptr<RunState> RunRegistry::remove(std::string_view job_id, const std::shared_ptr<RunState>& run) {
  std::optional<RunEntry> taken;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(std::string(job_id));
    if (it == runs_.end() || it->second.run != run) return nullptr;
    taken = std::move(it->second);
    runs_.erase(it);
  }
  return std::move(taken->run);
}

std::optional<RunEntry> RunRegistry::find(std::string_view job_id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(std::string(job_id));
  if (it == runs_.end()) return std::nullopt;
  return it->second;
}

void RunRegistry::cancel(std::string_view job_id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(std::string(job_id));
  if (it != runs_.end()) it->second.run->cancel.cancel();
}

void RunRegistry::cancel_all() const {
  std::lock_guard lock(mu_);
  for (const auto& [id, entry] : runs_) entry.run->cancel.cancel();
}

std::size_t RunRegistry::size() const {
  std::lock_guard lock(mu_);
  return runs_.size();
}

WorkerPool::WorkerPool(const SourceClientConfig& normalized, SourcePorts ports)
    : ports(std::move(ports)),
      worker_gate(normalized.workers, kMaxWorkStandingAside),
      per_run(normalized.workers_per_run),
      max_readable_file_bytes(normalized.max_readable_file_bytes) {}

std::shared_ptr<WorkerPool> new_worker_pool(const SourceClientConfig& config, SourcePorts ports) {
  SourceClientConfig normalized = config;
  normalize_worker_counts(normalized);
  return std::make_shared<WorkerPool>(normalized, std::move(ports));
}

WorkerLane worker_lane(const WorkerPool& pool) { return {pool.worker_gate.queue(), async::Semaphore(pool.per_run)}; }

std::shared_ptr<RunState> register_run(WorkerPool& pool, RunState run) {
  auto handle = std::make_shared<RunState>(std::move(run));
  WorkerLane lane = worker_lane(pool);
  pool.runs.insert(RunEntry{handle, std::move(lane.worker_queue), std::move(lane.per_run_gate)});
  return handle;
}

void cancel_run(const WorkerPool& pool, std::string_view job_id) { pool.runs.cancel(job_id); }

void cancel_all_runs(const WorkerPool& pool) { pool.runs.cancel_all(); }

std::shared_ptr<RunState> finish_run(WorkerPool& pool, std::string_view job_id, const std::shared_ptr<RunState>& run) {
  return pool.runs.remove(job_id, run);
}

std::optional<RunEntry> lookup_run(const WorkerPool& pool, std::string_view job_id) { return pool.runs.find(job_id); }

std::size_t registered_run_count(const WorkerPool& pool) { return pool.runs.size(); }

}  // namespace orvel::source_client

/*
 * Sizes the worker pool from the CPUs this process may run on, and caps a job's tool budget at the
 * client's limits. default_client_config reads the affinity count and passes it to
 * client_config_for_parallelism.
 */
#include "lib/plexa-source-client/runs/client_config.h"

#include <sched.h>

#include <algorithm>

namespace orvel::source_client {

std::optional<std::size_t> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. If the call fails, the result is nothing, and the workers
  // default to 4.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

SourceClientConfig client_config_for_parallelism(std::optional<std::size_t> parallelism) {
  SourceClientConfig c;
  // For example, 16 CPUs give 8 workers with 4 per run, 1 CPU gives 2 workers with 1 per run, and
  // an unknown count gives 4 workers with 2 per run.
  c.workers = parallelism ? std::clamp<std::size_t>(*parallelism, 2, 8) : 4;
  c.workers_per_run = std::max<std::size_t>(c.workers / 2, 1);
  return c;
}

SourceClientConfig default_client_config() { return client_config_for_parallelism(available_parallelism()); }

void normalize_worker_counts(SourceClientConfig& config) {
  const bool several = config.workers >= 2;
  if (!several) config.workers = 1;
  // For example, workers 4 and workers_per_run 9 become 3 per run. A workers value of 0 becomes 1,
  // with 1 per run.
  config.workers_per_run =
      config.workers_per_run == 0 ? 1 : std::min(config.workers_per_run, several ? config.workers - 1 : 1);
}

plexa::source::SourceToolBudgetV1 capped_budget(const plexa::source::SourceToolBudgetV1& job,
                                                const SourceClientConfig& config) {
  plexa::source::SourceToolBudgetV1 b;
  // A job that asks for 500 calls gets 200 under the default cap.
  b.max_tool_calls = std::min(job.max_tool_calls, config.max_tool_calls_cap);
  b.max_returned_bytes = std::min(job.max_returned_bytes, config.max_returned_bytes_cap);
  b.max_single_read_bytes = std::min(job.max_single_read_bytes, config.max_single_read_bytes_cap);
  b.max_results_per_call = std::min(job.max_results_per_call, config.max_results_per_call_cap);
  b.max_client_wall_clock_seconds = std::min(job.max_client_wall_clock_seconds, config.max_client_wall_clock_seconds_cap);
  return b;
}

}  // namespace orvel::source_client

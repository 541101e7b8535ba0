#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/plexa-protocol/source/policy.h"

namespace orvel::source_client {

/// What a hosted run may ask of this machine at most, the bounds of the
/// content digest, and how much blocking work runs at once.
struct SourceClientConfig {
  std::string client_version = "0.1.0";
  std::uint64_t max_returned_bytes_cap = 8 << 20;
  std::uint64_t max_single_read_bytes_cap = 256 << 10;
  std::uint32_t max_tool_calls_cap = 200;
  std::uint32_t max_results_per_call_cap = 100;
  std::uint32_t max_client_wall_clock_seconds_cap = 900;
  std::uint64_t max_readable_file_bytes = 32 << 20;
  std::uint64_t max_digest_entries = 100000;
  /// Blocking work of all runs at once.
  std::size_t workers = 4;
  /// Blocking work of one lane (one run's calls, or one grant or map build).
  std::size_t workers_per_run = 2;
};

/// The defaults, the worker counts from the CPUs this process may run on.
SourceClientConfig default_client_config();

/// The defaults for a machine of `parallelism` CPUs (unknown: 4): workers
/// clamped to 2..=8, half of them per run.
SourceClientConfig client_config_for_parallelism(std::optional<std::size_t> parallelism);

/// The number of CPUs this process may run on (its affinity), if readable.
std::optional<std::size_t> available_parallelism();

/// Worker counts that make sense whatever was configured: at least one of
/// each, and a run never takes every worker when there are two or more.
/// Applying it twice changes nothing.
void normalize_worker_counts(SourceClientConfig& config);

/// A job's budget within the client's caps: each limit is the smaller of
/// the two.
plexa::source::SourceToolBudgetV1 capped_budget(const plexa::source::SourceToolBudgetV1& job,
                                                const SourceClientConfig& config);

}  // namespace orvel::source_client

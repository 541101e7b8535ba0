#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/plexa-protocol/source/job.h"
#include "lib/plexa-source-client/ports/source_ports.h"
#include "lib/plexa-source-client/runs/client_config.h"
#include "lib/plexa-source-client/runs/run_state.h"

/// What happens to a run between its grant check and its result: each tool
/// call checked, run, charged and recorded; the time the client spends on
/// calls accounted; its evidence and transcript handed to the result.
namespace orvel::source_client {

/// The most entries a walk examines, or a pinned listing returns, per call.
inline constexpr std::uint64_t kMaxWalkEntries = 25'000;

/// The state of a run whose sources passed the grant check, its budget
/// within the client's caps, nothing spent yet.
RunState build_run_grants(const plexa::source::SourceJobDispatchV1& dispatch, RunAuthority authority,
                          std::vector<GrantedSource> sources, const SourceClientConfig& config);

/// Checks the call against the run's envelopes and budget, runs its tool,
/// charges the run and records the call in its transcript. Refusals end the
/// call only; every call counts, a refused one too. Blocks on file reads.
ToolOutcome run_tool_call(RunState& run, const plexa::source::SourceToolCallV1& call, const SourcePorts& ports);

/// An open client-wait interval of a run; its end is the guard's destruction.
class ClientWaitGuard {
 public:
  ClientWaitGuard(std::shared_ptr<RunState> run, std::shared_ptr<const Clock> clock);
  ClientWaitGuard(ClientWaitGuard&&) = default;
  ClientWaitGuard& operator=(ClientWaitGuard&&) = delete;
  ~ClientWaitGuard();

 private:
  std::shared_ptr<RunState> run_;
  std::shared_ptr<const Clock> clock_;
};

ClientWaitGuard enter_client_wait(std::shared_ptr<RunState> run, std::shared_ptr<const Clock> clock);

/// Adds a measured period to the run's client-wait total.
void add_client_wait(RunState& run, std::uint64_t seconds, std::uint32_t nanoseconds);

std::vector<plexa::source::SourceEvidenceRecordV1> clone_run_evidence(const RunState& run);
std::vector<plexa::source::SourceToolTranscriptEntryV1> clone_run_transcript(const RunState& run);

/// Removes the capture directories of the run's pins; a failure is ignored
/// and the next source is tried, as nothing else would clean them up.
void remove_run_captures(const RunState& run, const FileSystem& file_system);

}  // namespace orvel::source_client

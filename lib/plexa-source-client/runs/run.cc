#include "lib/plexa-source-client/runs/run.h"

#include <utility>

#include "lib/plexa-source-client/ports/os_failure.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace orvel::source_client {

using namespace plexa::source;

RunState build_run_grants(const SourceJobDispatchV1& dispatch, RunAuthority authority,
                          std::vector<GrantedSource> sources, const SourceClientConfig& config) {
  RunState run(dispatch.job_id, async::CancellationToken());
  run.authority = std::move(authority);
  for (GrantedSource& source : sources) {
    std::string key = source.source_id;
    run.grants.insert_or_assign(std::move(key), std::move(source));
  }
  const SourceToolBudgetV1 limits = capped_budget(dispatch.tool_policy.budget, config);
  run.budget.with([&](BudgetLedger& ledger) { ledger = new_budget_ledger(limits); });
  run.limits = {limits.max_single_read_bytes, config.max_readable_file_bytes, kMaxWalkEntries,
                limits.max_results_per_call};
  // A call holds one worker permit but shares its walk and reads out over
  // as many threads as the whole pool has workers: a search or digest of a
  // large tree is otherwise one CPU's work while the rest idle.
  run.lanes = config.workers;
  return run;
}

namespace {

std::string_view call_loss_message(SourceLoss loss) {
  switch (loss) {
    case SourceLoss::FolderGone:
      return "the source's folder is no longer there";
    case SourceLoss::FolderChanged:
      return "the source's folder changed since the session attached it";
    case SourceLoss::RepositoryGone:
      return "the source's folder is no longer a repository";
    case SourceLoss::RepositoryChanged:
      break;
  }
  return "the source's repository changed since the session attached it";
}

/// The refusal of a call on a source whose folder is no longer the one the
/// session attached; nothing while it is. The pinned repository is read
/// from the Git directory held since attach either way; a `.git` that leads
/// elsewhere now, or nowhere, is told rather than met as files the library
/// can no longer find. A look that proves nothing fails this call alone,
/// with its reason, and is no loss.
std::optional<ToolRefusal> root_moved_refusal(const GrantedSource& source) {
  if (!source.held_root) return std::nullopt;
  const AttachedGitDir* git_dir = source.pin ? source.pin->attached.get() : nullptr;
  const Result<std::optional<SourceLoss>> loss = source_loss(*source.held_root, git_dir);
  if (!loss) {
    return make_refusal(SourceErrorCodeV1::source_unavailable,
                        "the source's folder could not be checked: " + reason_of(loss.error()), source.source_id,
                        std::nullopt, std::nullopt);
  }
  if (!*loss) return std::nullopt;
  if (source.loss_notice) source.loss_notice->found(**loss);
  return make_refusal(SourceErrorCodeV1::source_unavailable, call_loss_message(**loss), source.source_id,
                      std::nullopt, std::nullopt);
}

ToolOutcome execute(RunState& run, const SourceToolCallV1& call, const SourcePorts& ports) {
  if (run.cancel.is_cancelled())
    return make_refusal(SourceErrorCodeV1::source_client_disconnected, "this run was cancelled", std::nullopt,
                        std::nullopt, std::nullopt);
  const UtcTime now = ports.clock->now();
  const BudgetLedger snapshot = run.budget.copy();
  if (auto tool = authorize_tool_call(run.authority, call, snapshot, now); !tool) return std::move(tool).error();

  const auto granted = run.grants.find(call.source_id);
  if (granted == run.grants.end())
    return make_refusal(SourceErrorCodeV1::source_unavailable, "this run does not hold that source", call.source_id,
                        std::nullopt, std::nullopt);
  const GrantedSource& source = granted->second;
  if (auto moved = root_moved_refusal(source)) return std::move(*moved);
  const ToolCallContext context{
      .source_id = source.source_id,
      .revision_id = source.revision_id,
      .call_id = call.call_id,
      .root = source.root,
      .policy = source.policy,
      .file_system = *ports.file_system,
      .random_source = *ports.random,
      .read_ledger = run.read_ledger,
      .continuations = run.continuations,
      .cancelled = [token = run.cancel] { return token.is_cancelled(); },
      .evidence_ids = call.evidence_ids,
      .limits = run.limits,
      .pin = source.pin ? &*source.pin : nullptr,
      .kind = source.kind,
      .lanes = run.lanes,
      .held_root = source.held_root.get(),
  };
  ToolOutcome outcome = dispatch_tool_call(context, call);
  // A folder deleted or moved while the call listed it reads as emptier
  // than it was, or as a part of it: the call tells it as gone instead.
  if (outcome) {
    if (auto moved = root_moved_refusal(source)) return std::move(*moved);
  }
  return outcome;
}

}  // namespace

ToolOutcome run_tool_call(RunState& run, const SourceToolCallV1& call, const SourcePorts& ports) {
  const std::string started_at = ports.clock->now_rfc3339();
  ToolOutcome outcome = execute(run, call, ports);
  // Charged after the tool: the check above saw only the snapshot.
  run.budget.with([&](BudgetLedger& ledger) {
    count_tool_call(ledger);
    if (outcome) add_returned_bytes(ledger, outcome->returned_bytes);
  });
  if (outcome && !outcome->evidence.empty())
    run.evidence.with([&](auto& evidence) {
      evidence.insert(evidence.end(), outcome->evidence.begin(), outcome->evidence.end());
    });
  SourceToolTranscriptEntryV1 entry;
  entry.call = call;
  if (outcome)
    entry.outcome = outcome->result;
  else
    entry.outcome = outcome.error().error;
  entry.started_at = started_at;
  entry.completed_at = ports.clock->now_rfc3339();
  run.transcript.with([&](auto& transcript) { transcript.push_back(std::move(entry)); });
  return outcome;
}

ClientWaitGuard::ClientWaitGuard(std::shared_ptr<RunState> run, std::shared_ptr<const Clock> clock)
    : run_(std::move(run)), clock_(std::move(clock)) {}

ClientWaitGuard enter_client_wait(std::shared_ptr<RunState> run, std::shared_ptr<const Clock> clock) {
  const UtcTime now = clock->now();
  run->client_wait.with([&](ClientWaitInterval& interval) {
    if (interval.in_flight == 0) interval.started = now;
    if (interval.in_flight != UINT32_MAX) ++interval.in_flight;
  });
  return ClientWaitGuard(std::move(run), std::move(clock));
}

ClientWaitGuard::~ClientWaitGuard() {
  if (!run_) return;  // moved from
  const UtcTime now = clock_->now();
  const std::optional<std::chrono::nanoseconds> waited =
      run_->client_wait.with([&](ClientWaitInterval& interval) -> std::optional<std::chrono::nanoseconds> {
        if (interval.in_flight == 0) return std::nullopt;
        if (--interval.in_flight != 0) return std::nullopt;
        const UtcTime started = interval.started.value_or(now);
        interval.started.reset();
        return now - started;
      });
  // A clock that went back adds nothing.
  if (!waited || waited->count() <= 0) return;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(*waited);
  add_client_wait(*run_, static_cast<std::uint64_t>(seconds.count()),
                  static_cast<std::uint32_t>((*waited - seconds).count()));
}

void add_client_wait(RunState& run, std::uint64_t seconds, std::uint32_t nanoseconds) {
  run.budget.with([&](BudgetLedger& ledger) { add_client_wait(ledger, seconds, nanoseconds); });
}

std::vector<SourceEvidenceRecordV1> clone_run_evidence(const RunState& run) { return run.evidence.copy(); }

std::vector<SourceToolTranscriptEntryV1> clone_run_transcript(const RunState& run) { return run.transcript.copy(); }

void remove_run_captures(const RunState& run, const FileSystem& file_system) {
  for (const auto& [id, source] : run.grants)
    if (source.pin && source.pin->pin.capture_dir) (void)file_system.remove_dir_all(*source.pin->pin.capture_dir);
}

}  // namespace orvel::source_client

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/async/cancellation_token.h"
#include "lib/plexa-protocol/source/outcome.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/git/pinned_revision.h"
#include "lib/plexa-source-client/ports/clock.h"
#include "lib/plexa-source-client/preparation/preparation.h"
#include "lib/plexa-source-client/runs/authorization.h"
#include "lib/plexa-source-client/runs/budget.h"
#include "lib/plexa-source-client/tools/continuation.h"
#include "lib/plexa-source-client/tools/locked.h"
#include "lib/plexa-source-client/tools/read_ledger.h"
#include "lib/plexa-source-client/tools/toolkit.h"

namespace orvel::source_client {

/// A source a run's grant check admitted, as its calls read it.
struct GrantedSource {
  /// Present for a Git source: its calls read this commit only.
  std::optional<PinnedGitRevision> pin;
  std::string source_id;
  /// Resolved and canonical.
  std::filesystem::path root;
  CompiledAdapterPolicy policy;
  /// The revision the job's capabilities name for the source.
  std::string revision_id;
  plexa::source::SourceKindV1 kind = plexa::source::SourceKindV1::directory;
  /// The root as the session attached it, where it holds it: the run's
  /// working-tree calls read below it, and are refused once its path names
  /// another directory or none.
  std::shared_ptr<const HeldRoot> held_root{};
  /// Where a call that finds the source lost records it, for the terminal.
  std::shared_ptr<LossNotice> loss_notice{};
};

/// By source id, in byte order.
using RunGrants = std::map<std::string, GrantedSource, std::less<>>;

/// The client-wait interval in progress: overlapping calls of one run count
/// their time once.
struct ClientWaitInterval {
  std::uint32_t in_flight = 0;
  std::optional<UtcTime> started;
};

/// One registered job of the source session, shared by the registry, the
/// job task and every tool call in flight; it lives until the last of them
/// lets go. Each lock guards its own field only and is never held with
/// another, nor while a tool runs.
struct RunState {
  RunState(std::string run_id, async::CancellationToken cancel) : run_id(std::move(run_id)), cancel(std::move(cancel)) {}
  RunState(RunState&&) = default;

  /// The dispatch's job id; the registry key.
  std::string run_id;
  /// Cancelled by the session (a job cancel, Ctrl-C) and by the job task;
  /// goes only from not cancelled to cancelled.
  async::CancellationToken cancel;
  RunAuthority authority;
  RunGrants grants;
  ReadLedger read_ledger;
  ContinuationStore continuations;
  Locked<BudgetLedger> budget;
  Locked<ClientWaitInterval> client_wait;
  /// Of successful calls, in the order they ended.
  Locked<std::vector<plexa::source::SourceEvidenceRecordV1>> evidence;
  /// One entry per executed call, in the order they ended.
  Locked<std::vector<plexa::source::SourceToolTranscriptEntryV1>> transcript;
  ToolLimits limits;
  /// Threads one call may use at once, its own included.
  std::size_t lanes = 1;
};

}  // namespace orvel::source_client

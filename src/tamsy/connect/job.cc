#include "src/tamsy/connect/job.h"

#include <map>
#include <optional>
#include <utility>

#include "lib/base/hex.h"
#include "lib/base/sha256.h"
#include "lib/plexa-protocol/source/frame.h"
#include "lib/plexa-source-client/runs/run.h"
#include "src/tamsy/connect/conversation.h"
#include "src/tamsy/connect/frame_limit.h"
#include "src/tamsy/connect/grant_check.h"
#include "src/tamsy/connect/kb_map.h"

namespace orvel::tamsy {

namespace asio = boost::asio;
using namespace plexa::source;
using source_client::GrantedSource;
using source_client::WorkerPool;

namespace {

SourceErrorV1 job_error(SourceErrorCodeV1 code, std::string message) {
  SourceErrorV1 error;
  error.code = code;
  error.message = std::move(message);
  return error;
}

SourceErrorV1 shutting_down() {
  return job_error(SourceErrorCodeV1::source_unavailable, "this client is shutting down");
}

// The grant check on a lane of its own, counted against the shared worker
// gate like every other piece of blocking work of the session.
asio::awaitable<Expected<std::vector<GrantedSource>, SourceErrorV1>> grant_step(
    const WorkerPool& pool, const ConnectSession& session, const std::string& job_id,
    const std::vector<SourceRevisionRefV1>& granted) {
  auto check = [&] {
    return check_run_grants(session, *pool.ports.file_system, *pool.ports.random, job_id, granted);
  };
  auto checked = co_await source_client::run_on_new_lane(pool, std::move(check));
  if (!checked) co_return shutting_down();
  co_return std::move(*checked);
}

source_client::RunAuthority run_authority(const ConnectSession& session, const SourceJobDispatchV1& dispatch) {
  source_client::RunAuthority authority;
  authority.keys = session.capability_keys;
  authority.client_id = session.client_id;
  authority.capabilities = dispatch.capabilities;
  authority.allowed_tools = dispatch.tool_policy.allowed_tools;
  authority.budget = dispatch.tool_policy.budget;
  authority.veltrin_run_id = dispatch.correlation.veltrin_run_id;
  authority.attempt_id = dispatch.correlation.attempt_id;
  return authority;
}

SourceJobAckV1 ack(const std::string& job_id, SourceJobAckStatusV1 status) { return {1, job_id, status}; }

}  // namespace

std::vector<SourceRevisionRefV1> granted_source_revisions(const std::vector<SourceCapabilityEnvelopeV1>& capabilities) {
  std::map<std::string, std::string, std::less<>> first_revision;
  for (const SourceCapabilityEnvelopeV1& envelope : capabilities)
    for (const SourceRevisionRefV1& ref : envelope.claims.source_revisions)
      first_revision.try_emplace(ref.source_id, ref.revision_id);
  std::vector<SourceRevisionRefV1> granted;
  for (auto& [source_id, revision_id] : first_revision) granted.push_back({source_id, std::move(revision_id)});
  return granted;
}

std::string sha256_hex(std::string_view bytes) { return to_lower_hex(sha256(bytes)); }

void send_job_error(const JobOutbox& outbox, const std::string& job_id, SourceErrorV1 error) {
  outbox.send(SourceJobErrorV1{1, job_id, std::move(error)});
  outbox.send(Finished{0, SourceJobStatusV1::failed});
}

SourceJobFrameV1 send_job_result(SourceJobResultV1 result) {
  const std::string job_id = result.job_id;
  auto cannot_return = [&](std::string_view reason) -> SourceJobFrameV1 {
    return SourceJobErrorV1{1, job_id,
                            job_error(SourceErrorCodeV1::source_evidence_invalid,
                                      "this run's result cannot be returned: " + std::string(reason))};
  };
  if (Status valid = validate_job_result(result); !valid) return cannot_return(valid.error().message());
  SourceJobFrameV1 frame = std::move(result);
  // The transport would refuse the frame and end the session with it; an
  // error frame in its place fails this job alone.
  if (encode_job_frame(frame).size() > kSessionFrameLimit) return cannot_return(kFrameOverLimitText);
  return frame;
}

namespace {

asio::awaitable<void> send_no_sources(JobOutbox outbox, std::string job_id) {
  send_job_error(outbox, job_id, job_error(SourceErrorCodeV1::source_unavailable, "this run granted no sources"));
  co_return;
}

// The end of a registered run: its result, its removal from the registry,
// the "cleanup_complete" acknowledgement and the job's last line.
void finish_job(WorkerPool& pool, const SourceJobDispatchV1& dispatch, const JobOutbox& outbox,
                const std::shared_ptr<source_client::RunState>& run, ConversationOutcome outcome) {
  const std::string& job_id = dispatch.job_id;
  // Calls still running stop at their next check instead of spending more.
  if (const auto* failed = std::get_if<Failed>(&outcome);
      failed && failed->error.code == SourceErrorCodeV1::source_budget_exhausted)
    run->cancel.cancel();

  const std::uint32_t lookups = run->budget.with([](const source_client::BudgetLedger& l) { return l.tool_calls; });
  auto [status, error] = outcome_status_and_error(outcome);
  SourceJobResultV1 result;
  result.job_id = job_id;
  result.correlation = dispatch.correlation;
  result.status = status;
  result.reviewer_output = outcome_reviewer_output(outcome);
  result.tool_transcript = source_client::clone_run_transcript(*run);
  result.evidence = source_client::clone_run_evidence(*run);
  result.error = std::move(error);
  outbox.send(send_job_result(std::move(result)));

  // Only this job's own run leaves the registry: a later dispatch under
  // the same id keeps its entry. With worktree capture off, the grant step
  // made no capture directory, so removing captures touches no disk here.
  source_client::finish_run(pool, job_id, run);
  source_client::remove_run_captures(*run, *pool.ports.file_system);
  outbox.send(ack(job_id, SourceJobAckStatusV1::cleanup_complete));
  outbox.send(Finished{lookups, status});
}

// The first turn's messages: with `--kb-map`, the map of every granted
// source first, their lines sent once all maps are made. Nothing when the
// job has ended with its error.
asio::awaitable<std::optional<FirstTurn>> first_turn_step(std::shared_ptr<WorkerPool> pool,
                                                          const ConnectSession& session,
                                                          const SourceJobDispatchV1& dispatch,
                                                          const source_client::RunAuthority& authority,
                                                          const std::vector<GrantedSource>& sources,
                                                          const JobOutbox& outbox) {
  std::vector<KbMapRecord> maps;
  if (session.kb_map) {
    auto made = co_await kb_map_records(std::move(pool), session, dispatch, authority, sources);
    if (!made) {
      send_job_error(outbox, dispatch.job_id, std::move(made).error());
      co_return std::nullopt;
    }
    maps = std::move(made).value();
    for (const KbMapRecord& map : maps)
      outbox.send(KbMapLine{source_display_name(session, map.source_id), map.source_id, sha256_hex(map.text),
                            map.text.size()});
  }
  auto first = first_turn_messages(dispatch.job_id, maps);
  if (!first) {
    send_job_error(outbox, dispatch.job_id, std::move(first).error());
    co_return std::nullopt;
  }
  co_return std::move(first).value();
}

// What a job task owns, in one piece.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct JobTask {
  std::shared_ptr<WorkerPool> pool;
  std::shared_ptr<const ConnectSession> session;
  SourceJobDispatchV1 dispatch;
  std::vector<SourceRevisionRefV1> granted;
  JobOutbox outbox;
  JobInbox inbox;
};

asio::awaitable<void> run_granted_job(std::unique_ptr<JobTask> task) {
  auto& [pool, session, dispatch, granted, outbox, inbox] = *task;
  const std::string job_id = dispatch.job_id;
  // The grant step makes the job's directory; it goes when the job ends,
  // however it ends, the task dropped unfinished included.
  std::optional<RunTemporaries::Hold> temporaries;
  if (session->temporaries) temporaries.emplace(session->temporaries->hold(job_id));
  auto checked = co_await grant_step(*pool, *session, job_id, granted);
  if (!checked) {
    if (const std::optional<std::string>& source_id = checked.error().source_id)
      if (std::optional<SourceLost> lost = untold_source_loss(*session, *source_id)) outbox.send(std::move(*lost));
    send_job_error(outbox, job_id, std::move(checked).error());
    co_return;
  }
  std::vector<GrantedSource> sources = std::move(checked).value();
  source_client::RunAuthority authority = run_authority(*session, dispatch);

  std::optional<FirstTurn> first = co_await first_turn_step(pool, *session, dispatch, authority, sources, outbox);
  if (!first) co_return;

  std::vector<std::string> names;
  for (const GrantedSource& source : sources) names.push_back(source_display_name(*session, source.source_id));
  std::shared_ptr<source_client::RunState> run = source_client::register_run(
      *pool, source_client::build_run_grants(dispatch, std::move(authority), std::move(sources), session->config));
  outbox.send(ack(job_id, SourceJobAckStatusV1::dispatched));
  outbox.send(Reviewing{std::move(names)});

  ConversationClock clock{std::chrono::seconds(dispatch.tool_policy.budget.max_client_wall_clock_seconds)};
  ConversationOutcome outcome =
      co_await run_conversation(std::move(*first), pool, session, inbox, outbox, run, clock);
  finish_job(*pool, dispatch, outbox, run, std::move(outcome));
}

}  // namespace

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
asio::awaitable<void> run_job(std::shared_ptr<WorkerPool> pool, std::shared_ptr<const ConnectSession> session,
                              SourceJobDispatchV1 dispatch, JobOutbox outbox, JobInbox inbox) {
  std::vector<SourceRevisionRefV1> granted = granted_source_revisions(dispatch.capabilities);
  if (granted.empty()) return send_no_sources(std::move(outbox), dispatch.job_id);
  return run_granted_job(std::make_unique<JobTask>(JobTask{std::move(pool), std::move(session), std::move(dispatch),
                                                           std::move(granted), std::move(outbox), std::move(inbox)}));
}

}  // namespace orvel::tamsy

/*
 * Builds one filled-in value of each source-protocol frame type for tests to send, compare or
 * tweak. The builders share the `k…` constants, so every frame names the same client, source,
 * revision and job and they fit one exchange. Larger frames are put together from smaller
 * builders: the dispatch uses the correlation, a signed envelope over the claims and the tool
 * policy. The result uses the correlation, a transcript entry and an evidence record, and the
 * tool-use response starts from the plain model response.
 */
#include "test/support/frame_builders.h"

namespace orvel::test_support {

using namespace plexa::source;

SourceToolBudgetV1 make_budget() {
  SourceToolBudgetV1 budget;
  budget.max_tool_calls = 50;
  // Four MiB (4,194,304 bytes) in total against 262,144 bytes per read, so sixteen full reads fit
  // in the budget.
  budget.max_returned_bytes = 4 * 1024 * 1024;
  budget.max_single_read_bytes = 256 * 1024;
  budget.max_results_per_call = 100;
  budget.max_client_wall_clock_seconds = 600;
  return budget;
}

SourceToolPolicyV1 make_tool_policy() {
  SourceToolPolicyV1 policy;
  // Allows every tool by turning each index of the wire-name table into the enum. This only covers
  // them all while the enum runs from zero, with no gaps, in the table's order.
  for (std::size_t i = 0; i < kToolWireNames.size(); ++i)
    policy.allowed_tools.push_back(static_cast<SourceToolNameV1>(i));
  policy.budget = make_budget();
  return policy;
}

SourceJobCorrelationV1 make_correlation() {
  SourceJobCorrelationV1 correlation;
  correlation.quorum_id = kQuorumId;
  correlation.veltrin_run_id = kRunId;
  correlation.attempt_id = kAttemptId;
  correlation.reviewer_slot = 0;
  return correlation;
}

SourceCapabilityClaimsV1 make_claims() {
  SourceCapabilityClaimsV1 claims;
  claims.grant_id = "grant-1";
  claims.veltrin_run_id = kRunId;
  claims.attempt_id = kAttemptId;
  claims.audience_client_id = kClientId;
  claims.source_revisions = {{kSourceId, kRevisionId}};
  // Tools and budget are copied from the same policy that `make_dispatch` sends, so the signed
  // claims and the dispatch's own policy agree.
  const SourceToolPolicyV1 policy = make_tool_policy();
  claims.allowed_tools = policy.allowed_tools;
  claims.budget = policy.budget;
  claims.issued_at = kIssuedAt;
  claims.expires_at = kExpiresAt;
  return claims;
}

SourceToolCallV1 make_tool_call(std::string call_id) {
  SourceToolCallV1 call;
  call.call_id = std::move(call_id);
  call.source_id = kSourceId;
  call.revision_id = kRevisionId;
  // The evidence id is derived from the call id: a call id of "call-1" gives "call-1-ev".
  call.evidence_ids = {call.call_id + "-ev"};
  SourceReadArgumentsV1 read;
  read.logical_path = "notes/today.md";
  call.arguments = read;
  return call;
}

SourceEvidenceRecordV1 make_evidence(std::string evidence_id) {
  SourceEvidenceRecordV1 record;
  record.call_id = "call-1";
  record.evidence_id = std::move(evidence_id);
  record.source_id = kSourceId;
  record.revision_id = kRevisionId;
  record.logical_path = "notes/today.md";
  record.content_hash = kDigest;
  record.location = {3, 4};
  record.payload = "a matching line\nand the next";
  return record;
}

SourceToolTranscriptEntryV1 make_transcript_entry(std::string call_id) {
  SourceToolTranscriptEntryV1 entry;
  // `call_id` is used here before the move below empties it; swapping the two lines would give the
  // call an empty id.
  entry.call = make_tool_call(call_id);
  SourceToolResultV1 result;
  result.call_id = std::move(call_id);
  result.source_id = kSourceId;
  result.revision_id = kRevisionId;
  result.logical_path = "notes/today.md";
  result.content_hash = kDigest;
  // The result repeats the call's source, revision and path, and carries the same digest that
  // `make_evidence` uses.
  result.payload = SourceTextPayloadV1{"# Today\n"};
  entry.outcome = result;
  entry.started_at = "2026-03-01T10:00:01Z";
  entry.completed_at = "2026-03-01T10:00:01.25Z";
  return entry;
}

SourceErrorV1 make_source_error() {
  SourceErrorV1 error;
  error.code = SourceErrorCodeV1::source_unavailable;
  error.message = "the source folder is gone";
  error.source_id = kSourceId;
  return error;
}

SourceSessionHelloV1 make_hello() {
  SourceSessionHelloV1 hello;
  hello.client_version = "0.11.7";
  hello.capabilities = {"kb_map"};
  AdvertisedSourceV1 source;
  source.source_id = kSourceId;
  source.kind = SourceKindV1::directory;
  // Four tools are named here, while `make_tool_policy` allows every tool in the table.
  source.tools = {SourceToolNameV1::source_list, SourceToolNameV1::source_search,
                  SourceToolNameV1::source_read, SourceToolNameV1::source_structure};
  source.adapter_policy_hash = kDigest;
  hello.sources = {source};
  return hello;
}

SourceSessionAcceptV1 make_accept(const TestSigner& signer) {
  SourceSessionAcceptV1 accept;
  accept.client_id = kClientId;
  // The fake host replaces this interval with its own configured value before answering a hello.
  accept.heartbeat_interval_seconds = 30;
  // Publishes the signer's key, so a capability envelope made by the same signer in
  // `make_dispatch` can be checked against it.
  accept.capability_keys = {signer.capability_key()};
  accept.accepted_capabilities = {"kb_map"};
  return accept;
}

SourceSessionRejectV1 make_reject() {
  SourceSessionRejectV1 reject;
  reject.code = SourceRejectCodeV1::client_upgrade_required;
  reject.message = "this client is too old";
  reject.supported_protocol_versions = {1};
  return reject;
}

SourceSessionHeartbeatV1 make_heartbeat() {
  SourceSessionHeartbeatV1 heartbeat;
  heartbeat.origin = SourceHeartbeatOriginV1::client;
  heartbeat.client_id = kClientId;
  heartbeat.sent_at = "2026-03-01T10:00:30Z";
  heartbeat.active_jobs = 1;
  return heartbeat;
}

SourceJobDispatchV1 make_dispatch(const TestSigner& signer) {
  SourceJobDispatchV1 dispatch;
  dispatch.job_id = kJobId;
  dispatch.client_id = kClientId;
  dispatch.correlation = make_correlation();
  // One envelope, signed over `make_claims()`, whose run, attempt and client match this dispatch's
  // correlation and `client_id`.
  dispatch.capabilities = {signer.envelope(make_claims())};
  dispatch.tool_policy = make_tool_policy();
  return dispatch;
}

SourceJobModelTurnV1 make_model_turn() {
  SourceJobModelTurnV1 turn;
  turn.job_id = kJobId;
  turn.turn_id = "turn-1";
  turn.messages = {{SourceJobRoleV1::system, "You review with the sources at hand.", std::nullopt},
                   {SourceJobRoleV1::user, "What changed today?", std::nullopt}};
  return turn;
}

SourceJobModelResponseV1 make_model_response() {
  SourceJobModelResponseV1 response;
  response.job_id = kJobId;
  response.turn_id = "turn-1";
  response.text = "Nothing changed.";
  response.stop = SourceJobStopV1::end_turn;
  return response;
}

SourceJobModelResponseV1 make_tool_use_response() {
  // Starting from the plain response keeps the job and turn ids the same, so it answers the same
  // turn as `make_model_turn`.
  SourceJobModelResponseV1 response = make_model_response();
  response.text = "";
  response.stop = SourceJobStopV1::tool_use;
  response.tool_calls = {make_tool_call()};
  return response;
}

SourceJobResultV1 make_result() {
  SourceJobResultV1 result;
  result.job_id = kJobId;
  result.correlation = make_correlation();
  result.status = SourceJobStatusV1::completed;
  // The raw JSON is stored as given, without being parsed here.
  result.reviewer_output = json::RawJson{R"({"summary":"fine"})"};
  // Both the transcript entry and the evidence record are built with their default ids.
  result.tool_transcript = {make_transcript_entry()};
  result.evidence = {make_evidence()};
  return result;
}

SourceJobCancelV1 make_cancel() {
  SourceJobCancelV1 cancel;
  cancel.job_id = kJobId;
  cancel.reason = SourceJobCancelReasonV1::quorum_cancelled;
  return cancel;
}

SourceJobAckV1 make_ack(SourceJobAckStatusV1 ack) {
  SourceJobAckV1 record;
  record.job_id = kJobId;
  record.ack = ack;
  return record;
}

SourceJobErrorV1 make_job_error() {
  SourceJobErrorV1 error;
  error.job_id = kJobId;
  error.error = make_source_error();
  return error;
}

}  // namespace orvel::test_support

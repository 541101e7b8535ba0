#pragma once

#include <string>

#include "lib/plexa-protocol/source/capability.h"
#include "lib/plexa-protocol/source/job.h"
#include "lib/plexa-protocol/source/session.h"
#include "test/support/test_signer.h"

/// Valid records of every frame kind, so that a test changes the one field
/// it is about and nothing else. Every builder's record passes its validator;
/// the ids below tie them together (the dispatch's grants name the accept's
/// client id and the correlation's attempt, the calls name the claims'
/// source and revision).
namespace orvel::test_support {

inline constexpr const char* kClientId = "client-1";
inline constexpr const char* kJobId = "job-1";
inline constexpr const char* kQuorumId = "quorum-1";
inline constexpr const char* kRunId = "run-1";
inline constexpr const char* kAttemptId = "attempt-1";
inline constexpr const char* kSourceId = "src-notes";
inline constexpr const char* kRevisionId = "rev-1";
inline constexpr const char* kIssuedAt = "2026-03-01T10:00:00Z";
inline constexpr const char* kExpiresAt = "2026-03-01T11:00:00Z";
inline constexpr const char* kDigest = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Records nested in frames.
plexa::source::SourceToolBudgetV1 make_budget();
plexa::source::SourceToolPolicyV1 make_tool_policy();
plexa::source::SourceJobCorrelationV1 make_correlation();
/// Every tool allowed on `kSourceId` at `kRevisionId`, for `kClientId` and
/// the correlation's run and attempt.
plexa::source::SourceCapabilityClaimsV1 make_claims();
/// A `source.read` call on the claims' source and revision.
plexa::source::SourceToolCallV1 make_tool_call(std::string call_id = "call-1");
plexa::source::SourceEvidenceRecordV1 make_evidence(std::string evidence_id = "ev-1");
/// A read of `make_tool_call(call_id)` answered with text.
plexa::source::SourceToolTranscriptEntryV1 make_transcript_entry(std::string call_id = "call-1");
plexa::source::SourceErrorV1 make_source_error();

// Session frames.
plexa::source::SourceSessionHelloV1 make_hello();
/// Publishes `signer`'s key as the current key.
plexa::source::SourceSessionAcceptV1 make_accept(const TestSigner& signer);
plexa::source::SourceSessionRejectV1 make_reject();
plexa::source::SourceSessionHeartbeatV1 make_heartbeat();

// Job frames.
/// One envelope of `make_claims()` signed by `signer`.
plexa::source::SourceJobDispatchV1 make_dispatch(const TestSigner& signer);
plexa::source::SourceJobModelTurnV1 make_model_turn();
/// Stops with end_turn and no calls.
plexa::source::SourceJobModelResponseV1 make_model_response();
/// Stops with tool_use and one `make_tool_call()`.
plexa::source::SourceJobModelResponseV1 make_tool_use_response();
/// Completed, with one transcript entry and one evidence record.
plexa::source::SourceJobResultV1 make_result();
plexa::source::SourceJobCancelV1 make_cancel();
plexa::source::SourceJobAckV1 make_ack(
    plexa::source::SourceJobAckStatusV1 ack = plexa::source::SourceJobAckStatusV1::dispatched);
plexa::source::SourceJobErrorV1 make_job_error();

}  // namespace orvel::test_support

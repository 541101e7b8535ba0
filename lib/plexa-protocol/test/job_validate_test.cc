/*
 * Checks the job validators one rule at a time. Each case copies a valid record from the test
 * builders, applies one change, and expects one exact message or "ok". Every case runs through the
 * kind's own validator and through validate_job_frame, so the frame-level check must pass the
 * kind's message on unchanged. Cases with two faults fix which rule is reported first, since only
 * one message comes back. Boundary pairs such as 32 and 33 grants fix the inclusive limits.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "lib/plexa-protocol/source/job.h"
#include "test/support/frame_builders.h"
#include "test/support/test_signer.h"

namespace orvel::plexa::source {
namespace {

using namespace test_support;

// Maps success to "ok", so valid and invalid expectations share one string comparison.
std::string validation_text(const Status& status) { return status.ok() ? "ok" : status.error().message(); }

// One case: a label for failure output, a change applied to a copy of the valid record, and the
// exact expected text.
template <class Record>
struct Case {
  const char* name;
  std::function<void(Record&)> change;
  std::string expected;
};

// Runs each case on a fresh valid record, through the kind's validator and
// through validate_job_frame, which must hand the same text on unchanged.
template <class Record>
void expect_cases(const Record& valid, std::initializer_list<Case<Record>> cases,
                  Status (*validate)(const Record&)) {
  for (const Case<Record>& c : cases) {
    Record record = valid;
    c.change(record);
    EXPECT_EQ(validation_text(validate(record)), c.expected) << c.name;
    EXPECT_EQ(validation_text(validate_job_frame(SourceJobFrameV1(record))), c.expected) << c.name << " (frame)";
  }
}

// Expected wherever job_id breaks its rule, reached below with an empty id, a 65-byte id and a
// slash.
const std::string kJobIdText = "job_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'";

// Proven orders: version before job_id (the version case empties job_id too), correlation before
// the grant count, audience before attempt within a grant, and grants in list order.
TEST(ValidateJobDispatch, ChecksHeaderCorrelationGrantsAndPolicyInOrder) {
  const TestSigner signer;
  const TestSigner other_key("test-key-2", 2);
  // Builds claims from make_claims with one change and signs them with the test signer, so each
  // grant case differs from a valid grant in one claim.
  auto grant = [&](auto change) {
    SourceCapabilityClaimsV1 claims = make_claims();
    change(claims);
    return signer.envelope(claims);
  };
  // Boundaries: 0 and 33 grants fail and 32 pass. Equal expires_at and issued_at fail with the
  // claims' own text. attempt_id is compared case-sensitively. A budget whose
  // max_single_read_bytes is one above max_returned_bytes fails.
  expect_cases<SourceJobDispatchV1>(
      make_dispatch(signer),
      {
          {"valid", [](auto&) {}, "ok"},
          {"version", [](auto& d) { d.protocol_version = 2; d.job_id = ""; }, "protocol_version must be 1"},
          {"job id", [](auto& d) { d.job_id = std::string(65, 'j'); }, kJobIdText},
          {"client id", [](auto& d) { d.client_id = "client 1"; },
           "client_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
          {"correlation before count",
           [](auto& d) { d.correlation.quorum_id = "q 1"; d.capabilities.clear(); },
           "quorum_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
          {"no grants", [](auto& d) { d.capabilities.clear(); }, "capabilities must contain 1..=32 entries"},
          {"33 grants", [](auto& d) { d.capabilities.resize(33, d.capabilities[0]); },
           "capabilities must contain 1..=32 entries"},
          {"32 grants", [](auto& d) { d.capabilities.resize(32, d.capabilities[0]); }, "ok"},
          {"envelope text unchanged", [](auto& d) { d.capabilities[0].claims.expires_at = d.capabilities[0].claims.issued_at; },
           "expires_at must follow issued_at"},
          {"audience before attempt",
           [&](auto& d) {
             // This grant breaks both audience and attempt; the audience message wins.
             d.capabilities.push_back(grant([](auto& c) {
               c.audience_client_id = "client-2";
               c.attempt_id = "attempt-2";
             }));
           },
           "every capability must be addressed to this client_id"},
          {"other attempt", [&](auto& d) { d.capabilities.push_back(grant([](auto& c) { c.attempt_id = "attempt-2"; })); },
           "every capability must bind this attempt_id"},
          {"attempt differs in case", [&](auto& d) { d.capabilities[0] = grant([](auto& c) { c.attempt_id = "Attempt-1"; }); },
           "every capability must bind this attempt_id"},
          // Signatures are the source client's: any key, any bytes pass here.
          {"grant signed by another key", [&](auto& d) { d.capabilities.push_back(other_key.envelope(make_claims())); }, "ok"},
          {"first bad grant wins",
           [&](auto& d) {
             // The first grant's attempt fault is reported, not the second grant's audience fault,
             // so checking stops at the first bad grant in list order.
             d.capabilities = {grant([](auto& c) { c.attempt_id = "attempt-2"; }),
                               grant([](auto& c) { c.audience_client_id = "client-2"; })};
           },
           "every capability must bind this attempt_id"},
          {"policy after grants", [](auto& d) { d.tool_policy.allowed_tools.clear(); },
           "allowed_tools must name at least one tool"},
          {"policy budget", [](auto& d) { d.tool_policy.budget.max_single_read_bytes = d.tool_policy.budget.max_returned_bytes + 1; },
           "max_single_read_bytes must not exceed max_returned_bytes"},
      },
      validate_job_dispatch);
}

// Boundaries are 0, 256 and 257 messages. A tool message without call_id fails with the message's
// own text and no list index. Content needs at least one byte.
TEST(ValidateModelTurn, ChecksTurnIdMessageCountAndEachMessage) {
  // A user message needs no call_id, so this one is valid and can fill the count boundaries.
  const SourceJobMessageV1 user{SourceJobRoleV1::user, "hello", std::nullopt};
  expect_cases<SourceJobModelTurnV1>(
      make_model_turn(),
      {
          {"valid", [](auto&) {}, "ok"},
          {"job id", [](auto& t) { t.job_id = "job/1"; }, kJobIdText},
          {"turn id", [](auto& t) { t.turn_id = ""; },
           "turn_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
          {"no messages", [](auto& t) { t.messages.clear(); }, "messages must contain 1..=256 entries"},
          {"257 messages", [&](auto& t) { t.messages.assign(257, user); }, "messages must contain 1..=256 entries"},
          {"256 messages", [&](auto& t) { t.messages.assign(256, user); }, "ok"},
          {"message text unchanged, no index",
           [](auto& t) { t.messages.push_back({SourceJobRoleV1::tool, "result", std::nullopt}); },
           "a tool message must name the call_id it answers"},
          {"empty content", [](auto& t) { t.messages[1].content.clear(); }, "content must be 1..=98304 bytes"},
      },
      validate_model_turn);
}

TEST(ValidateModelResponse, ChecksTextCallsAndStopRules) {
  const std::string three_byte_char = "\xe2\x82\xac";  // U+20AC, three bytes in UTF-8
  // 32768 three-byte characters make exactly 98304 bytes, so the text limit counts bytes, and a
  // limit-length multibyte text passes.
  std::string euro_text;
  for (int i = 0; i < 32768; ++i) euro_text += three_byte_char;
  // The base response stops with tool_use and carries calls. So changing stop to end_turn or to
  // length while keeping those calls fails with one shared message.
  expect_cases<SourceJobModelResponseV1>(
      make_tool_use_response(),
      {
          {"valid", [](auto&) {}, "ok"},
          {"job id", [](auto& r) { r.job_id = ""; }, kJobIdText},
          {"turn id", [](auto& r) { r.turn_id = "turn 1"; },
           "turn_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
          {"98304-byte text", [](auto& r) { r.text.assign(98304, 'x'); }, "ok"},
          {"32768 three-byte characters", [&](auto& r) { r.text = euro_text; }, "ok"},
          {"98305-byte text", [](auto& r) { r.text.assign(98305, 'x'); }, "text must be at most 98304 bytes"},
          {"8 calls",
           [](auto& r) {
             r.tool_calls.clear();
             // Ids call-0 through call-7 are distinct, so eight calls pass the duplicate rule as
             // well as the count.
             for (int i = 0; i < 8; ++i) r.tool_calls.push_back(make_tool_call("call-" + std::to_string(i)));
           },
           "ok"},
          // The count is checked before any call: the ninth call is invalid too.
          {"9 calls",
           [](auto& r) {
             // Eight equal default calls are also duplicates, yet the count message wins, so the
             // count is checked before the duplicate rule and before any per-call rule.
             r.tool_calls.assign(8, make_tool_call());
             r.tool_calls.push_back(make_tool_call(""));
           },
           "tool_calls must contain at most 8 entries"},
          {"call text unchanged", [](auto& r) { r.tool_calls[0].source_id = ""; },
           "source_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
          {"duplicate call ids", [](auto& r) { r.tool_calls.push_back(make_tool_call()); },
           "tool_calls must not contain duplicates"},
          {"invalid call reported before duplicates",
           [](auto& r) {
             // The list now holds a duplicate of the default call and, last, a call with an empty
             // revision_id. The revision message wins, so each call is validated before duplicates
             // are looked for.
             r.tool_calls.push_back(make_tool_call());
             r.tool_calls.push_back(make_tool_call());
             r.tool_calls.back().revision_id = "";
           },
           "revision_id must be 1..=128 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
          {"tool_use without calls", [](auto& r) { r.tool_calls.clear(); }, "a tool_use stop must carry tool_calls"},
          {"end_turn with a call", [](auto& r) { r.stop = SourceJobStopV1::end_turn; },
           "only a tool_use stop may carry tool_calls"},
          {"length with a call", [](auto& r) { r.stop = SourceJobStopV1::length; },
           "only a tool_use stop may carry tool_calls"},
          {"length without calls, empty text",
           [](auto& r) {
             // A length stop without calls and with empty text passes, so text has no lower bound.
             r.stop = SourceJobStopV1::length;
             r.tool_calls.clear();
             r.text.clear();
           },
           "ok"},
      },
      validate_model_response);
}

TEST(ValidateJobResult, ChecksTranscriptEvidenceAndStatusRules) {
  const SourceErrorV1 error = make_source_error();
  // Status rules: completed must not carry an error, failed must, and cancelled may go either way.
  // A 1048577-byte payload is one past the 1048576 limit and fails with the evidence record's own
  // text.
  expect_cases<SourceJobResultV1>(
      make_result(),
      {
          {"valid", [](auto&) {}, "ok"},
          {"version", [](auto& r) { r.protocol_version = 0; }, "protocol_version must be 1"},
          {"correlation", [](auto& r) { r.correlation.attempt_id = ""; },
           "attempt_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
          {"1000 transcript entries", [](auto& r) { r.tool_transcript.assign(1000, make_transcript_entry()); }, "ok"},
          {"1001 transcript entries", [](auto& r) { r.tool_transcript.assign(1001, make_transcript_entry()); },
           "tool_transcript must contain at most 1000 entries"},
          {"transcript entry text unchanged", [](auto& r) { r.tool_transcript[0].completed_at = "2026-03-01 10:00:00Z"; },
           "completed_at must be an RFC 3339 UTC timestamp ending in 'Z'"},
          {"1000 evidence records",
           [](auto& r) {
             r.evidence.clear();
             // Ids ev-0 to ev-999 are distinct, so 1000 records pass the duplicate rule as well as
             // the count.
             for (int i = 0; i < 1000; ++i) r.evidence.push_back(make_evidence("ev-" + std::to_string(i)));
           },
           "ok"},
          {"1001 evidence records", [](auto& r) { r.evidence.assign(1001, make_evidence()); },
           "evidence must contain at most 1000 entries"},
          {"evidence text unchanged", [](auto& r) { r.evidence[0].payload.assign(1048577, 'p'); },
           "payload must be at most 1048576 bytes"},
          {"duplicate evidence ids", [](auto& r) { r.evidence.push_back(make_evidence()); },
           "evidence must not contain duplicates"},
          {"shared call id is fine", [](auto& r) { r.evidence.push_back(make_evidence("ev-2")); }, "ok"},
          {"completed with error", [&](auto& r) { r.error = error; }, "a completed job must not carry an error"},
          {"failed without error", [](auto& r) { r.status = SourceJobStatusV1::failed; }, "a failed job must carry an error"},
          {"failed with error", [&](auto& r) { r.status = SourceJobStatusV1::failed; r.error = error; }, "ok"},
          {"cancelled without error", [](auto& r) { r.status = SourceJobStatusV1::cancelled; }, "ok"},
          {"cancelled with error", [&](auto& r) { r.status = SourceJobStatusV1::cancelled; r.error = error; }, "ok"},
          {"error record before status rule",
           [&](auto& r) {
             // The status and error satisfy the status rule, but the error's message is empty. The
             // error record's own message is reported, so the record itself is checked.
             r.status = SourceJobStatusV1::failed;
             r.error = error;
             r.error->message.clear();
           },
           "message must be 1..=1024 bytes"},
      },
      validate_job_result);
}

TEST(ValidateJobError, BoundsTheMessageThenChecksTheRecord) {
  // Oversize and empty messages give different texts. 1025 bytes yields the "at most" message,
  // while an empty one yields the record's 1..=1024 message. So the upper bound is checked on its
  // own before the record rules.
  expect_cases<SourceJobErrorV1>(
      make_job_error(),
      {
          {"valid", [](auto&) {}, "ok"},
          {"job id", [](auto& e) { e.job_id = std::string(65, 'j'); }, kJobIdText},
          {"1024-byte message", [](auto& e) { e.error.message.assign(1024, 'm'); }, "ok"},
          {"1025-byte message", [](auto& e) { e.error.message.assign(1025, 'm'); }, "message must be at most 1024 bytes"},
          {"empty message", [](auto& e) { e.error.message.clear(); }, "message must be 1..=1024 bytes"},
          {"source id", [](auto& e) { e.error.source_id = "a b"; },
           "source_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
          {"logical path", [](auto& e) { e.error.logical_path = "../etc"; },
           "logical_path must be a relative slash-separated path with no empty, '.', '..', drive-letter, or backslash "
           "component"},
      },
      validate_job_error);
}

// All three cancel reasons and all three ack statuses pass. The failing cases touch only
// protocol_version and job_id, the fields these kinds share with the others.
TEST(ValidateCancelOrAck, ChecksOnlyTheCommonFields) {
  for (auto reason : {SourceJobCancelReasonV1::quorum_cancelled, SourceJobCancelReasonV1::run_terminated,
                      SourceJobCancelReasonV1::client_shutdown}) {
    SourceJobCancelV1 cancel = make_cancel();
    cancel.reason = reason;
    EXPECT_TRUE(validate_job_frame(cancel).ok());
  }
  for (auto ack : {SourceJobAckStatusV1::dispatched, SourceJobAckStatusV1::cancelled,
                   SourceJobAckStatusV1::cleanup_complete})
    EXPECT_TRUE(validate_job_frame(make_ack(ack)).ok());

  expect_cases<SourceJobCancelV1>(make_cancel(),
                                  {{"version", [](auto& c) { c.protocol_version = 2; }, "protocol_version must be 1"},
                                   {"65-byte job id", [](auto& c) { c.job_id.assign(65, 'j'); }, kJobIdText}},
                                  validate_cancel_or_ack);
  // validate_cancel_or_ack also serves acks; an empty job_id gives the shared job_id text.
  expect_cases<SourceJobAckV1>(make_ack(), {{"empty job id", [](auto& a) { a.job_id.clear(); }, kJobIdText}},
                               validate_cancel_or_ack);
}

}  // namespace
}  // namespace orvel::plexa::source

/*
 * Tests the job channel of the frame codec and the canonical byte form of capability claims.
 * Encoding is pinned byte for byte, and each decoded record must equal the original and re-encode
 * to the same bytes. The reader refuses unknown names, extra, duplicate or missing keys and
 * out-of-range integers, but leaves counts and status pairings to validation. Reviewer output is
 * kept as compact raw JSON text. Canonical claims bytes come from the decoded claims, so the
 * received text's key order, white space and escapes cannot change them.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/capability.h"
#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/frame.h"
#include "lib/plexa-protocol/source/job.h"
#include "test/support/frame_builders.h"
#include "test/support/test_signer.h"

namespace orvel::plexa::source {
namespace {

using namespace test_support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns "decoded" on success, so a wrongly accepted text fails the StartsWith checks with a
// readable value.
std::string decode_error(std::string_view text) {
  Result<SourceFrameV1> frame = decode_frame(text);
  return frame.ok() ? "decoded" : frame.error().message();
}

// Expects the job alternative, index 1 of SourceFrameV1. The early return avoids dereferencing a
// failed result; std::get would throw bad_variant_access if a session frame came back.
SourceJobFrameV1 decode_job(std::string_view text) {
  Result<SourceFrameV1> frame = decode_frame(text);
  EXPECT_TRUE(frame.ok()) << (frame.ok() ? "" : frame.error().message()) << "\n" << text;
  if (!frame.ok()) return {};
  EXPECT_EQ(frame->index(), 1u);
  return std::get<SourceJobFrameV1>(*frame);
}

// One frame per job kind, plus variants that reach optional parts: a failed result with an error
// and no reviewer output, and a turn holding an assistant message without call_id and a tool
// message with one.
TEST(JobFrameCodec, EveryKindRoundTripsAndValidates) {
  const TestSigner signer;
  SourceJobResultV1 failed = make_result();
  failed.status = SourceJobStatusV1::failed;
  failed.reviewer_output.reset();
  failed.error = make_source_error();
  SourceJobModelTurnV1 turn_with_tool_message = make_model_turn();
  turn_with_tool_message.messages.push_back({SourceJobRoleV1::assistant, "Reading.", std::nullopt});
  turn_with_tool_message.messages.push_back({SourceJobRoleV1::tool, R"({"text":"x"})", "call-1"});

  const SourceJobFrameV1 frames[] = {
      make_dispatch(signer),      make_model_turn(), turn_with_tool_message, make_model_response(),
      make_tool_use_response(),   make_result(),     failed,                 make_cancel(),
      make_ack(SourceJobAckStatusV1::cleanup_complete), make_job_error(),
  };
  for (const SourceJobFrameV1& frame : frames) {
    const std::string text = encode_frame(SourceFrameV1(frame));
    SCOPED_TRACE(text);
    // kJobFrameKinds is indexed by the job variant's index, so each frame must be encoded in
    // object form under its kind's name, not as a positional array.
    EXPECT_THAT(text, StartsWith(std::string(R"({"job":{")") + std::string(kJobFrameKinds[frame.index()]) + "\":{"));
    const SourceJobFrameV1 back = decode_job(text);
    EXPECT_EQ(back, frame);
    EXPECT_TRUE(validate_job_frame(back).ok());
    // Re-encoding the decoded record must give identical bytes, so nothing is lost or reordered
    // across a round trip.
    EXPECT_EQ(encode_frame(SourceFrameV1(back)), text);
  }
}

TEST(JobFrameCodec, WritesFieldsInOrderAndLeavesAbsentOnesOut) {
  EXPECT_EQ(encode_frame(SourceFrameV1(SourceJobFrameV1(make_cancel()))),
            R"({"job":{"cancel":{"protocol_version":1,"job_id":"job-1","reason":"quorum_cancelled"}}})");
  EXPECT_EQ(encode_frame(SourceFrameV1(SourceJobFrameV1(make_ack(SourceJobAckStatusV1::cleanup_complete)))),
            R"({"job":{"ack":{"protocol_version":1,"job_id":"job-1","ack":"cleanup_complete"}}})");

  SourceJobErrorV1 error = make_job_error();
  error.error.source_id.reset();
  error.error.message = "tab\there \"quoted\" caf\xc3\xa9";
  EXPECT_EQ(encode_frame(SourceFrameV1(SourceJobFrameV1(error))),
            "{\"job\":{\"error\":{\"protocol_version\":1,\"job_id\":\"job-1\",\"error\":{\"code\":\"source_unavailable\","
            "\"message\":\"tab\\there \\\"quoted\\\" caf\xc3\xa9\"}}}}");

  // No calls: the object ends with `stop`.
  EXPECT_EQ(encode_frame(SourceFrameV1(SourceJobFrameV1(make_model_response()))),
            R"({"job":{"model_response":{"protocol_version":1,"job_id":"job-1","turn_id":"turn-1",)"
            R"("text":"Nothing changed.","stop":"end_turn"}}})");

  // Only the tool message carries call_id; the user message has none, so its key is omitted rather
  // than written as null.
  SourceJobModelTurnV1 turn = make_model_turn();
  turn.messages = {{SourceJobRoleV1::user, "hi", std::nullopt}, {SourceJobRoleV1::tool, "{}", "c-1"}};
  EXPECT_EQ(encode_frame(SourceFrameV1(SourceJobFrameV1(turn))),
            R"({"job":{"model_turn":{"protocol_version":1,"job_id":"job-1","turn_id":"turn-1","messages":)"
            R"([{"role":"user","content":"hi"},{"role":"tool","content":"{}","call_id":"c-1"}]}}})");

  // A cancelled result without reviewer output or error omits both keys. The emptied
  // tool_transcript and evidence are still written as [].
  SourceJobResultV1 result = make_result();
  result.reviewer_output.reset();
  result.tool_transcript.clear();
  result.evidence.clear();
  result.status = SourceJobStatusV1::cancelled;
  EXPECT_EQ(encode_frame(SourceFrameV1(SourceJobFrameV1(result))),
            R"({"job":{"result":{"protocol_version":1,"job_id":"job-1","correlation":{"quorum_id":"quorum-1",)"
            R"("veltrin_run_id":"run-1","attempt_id":"attempt-1","reviewer_slot":0},"status":"cancelled",)"
            R"("tool_transcript":[],"evidence":[]}}})");
}

// Reversed keys with tab, CR and LF between tokens decode to the builder's cancel, with only the
// reason changed.
TEST(JobFrameCodec, ReadsKeysInAnyOrderWithWhiteSpace) {
  const SourceJobFrameV1 frame = decode_job(
      " {\n\t\"job\" : { \"cancel\" : {\"reason\":\"client_shutdown\" ,\r\n \"job_id\":\"job-1\",\"protocol_version\":1} } }\n");
  SourceJobCancelV1 expected = make_cancel();
  expected.reason = SourceJobCancelReasonV1::client_shutdown;
  EXPECT_EQ(frame, SourceJobFrameV1(expected));
}

// An absent tool_calls decodes to an empty list, while an explicit null is refused by the reader
// itself.
TEST(JobFrameCodec, ModelResponseCallsAreOptionalButNeverNull) {
  const SourceJobFrameV1 frame = decode_job(
      R"({"job":{"model_response":{"protocol_version":1,"job_id":"j","turn_id":"t","text":"","stop":"end_turn"}}})");
  EXPECT_TRUE(std::get<SourceJobModelResponseV1>(frame).tool_calls.empty());
  EXPECT_THAT(decode_error(R"({"job":{"model_response":{"protocol_version":1,"job_id":"j","turn_id":"t",)"
                           R"("text":"","stop":"end_turn","tool_calls":null}}})"),
              StartsWith("invalid type: null, expected a sequence"));

  // Positional: five values stop after `stop`; four are too few.
  const SourceJobFrameV1 positional =
      decode_job(R"({"job":{"model_response":[1,"j","t","hello","length"]}})");
  EXPECT_EQ(std::get<SourceJobModelResponseV1>(positional).stop, SourceJobStopV1::length);
  EXPECT_TRUE(std::get<SourceJobModelResponseV1>(positional).tool_calls.empty());
  // The length error counts six elements while five are accepted, so tool_calls is the only value
  // the array may drop.
  EXPECT_THAT(decode_error(R"({"job":{"model_response":[1,"j","t","hello"]}})"),
              StartsWith("invalid length 4, expected struct SourceJobModelResponseV1 with 6 elements"));
}

// reviewer_output is stored as compact JSON text. White space between tokens goes, but key order,
// string contents and number spelling stay as received, so 1e400, beyond the range of a double,
// survives. Absent and null both give no value.
TEST(JobFrameCodec, ResultReviewerOutputKeepsAnyValueButNull) {
  const std::string head =
      R"({"job":{"result":{"protocol_version":1,"job_id":"j","correlation":{"quorum_id":"q","veltrin_run_id":"r",)"
      R"("attempt_id":"a","reviewer_slot":4294967295},"status":"completed","tool_transcript":[],"evidence":[])";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {R"(,"reviewer_output":null)", std::nullopt},
      {R"(,"reviewer_output":{"b":1,"a":[true,null]})", R"({"b":1,"a":[true,null]})"},
      {R"(,"reviewer_output": { "b" : 1e400 ,"a":[ "x y" ]} )", R"({"b":1e400,"a":["x y"]})"},
      {R"(,"reviewer_output":[])", "[]"},
      {R"(,"reviewer_output":"text")", R"("text")"},
      {R"(,"reviewer_output":-2.5)", "-2.5"},
      {R"(,"reviewer_output":false)", "false"},
  };
  for (const auto& [member, expected] : cases) {
    const SourceJobFrameV1 frame = decode_job(head + member + "}}}");
    const auto& result = std::get<SourceJobResultV1>(frame);
    ASSERT_EQ(result.reviewer_output.has_value(), expected.has_value()) << member;
    if (expected) {
      EXPECT_EQ(result.reviewer_output->text, *expected);
    }
    // 4294967295 is the largest u32, so the full unsigned range of reviewer_slot must decode
    // intact.
    EXPECT_EQ(result.correlation.reviewer_slot, 4294967295u);
  }

  // Positional: the error may be left off, nothing before it.
  const SourceJobFrameV1 positional = decode_job(
      R"({"job":{"result":[1,"j",["q","r","a",0],"cancelled",null,[],[]]}})");
  EXPECT_FALSE(std::get<SourceJobResultV1>(positional).error);
  // The length error names eight elements while seven were accepted above, so tool_transcript and
  // evidence must be given positionally even when empty.
  EXPECT_THAT(decode_error(R"({"job":{"result":[1,"j",["q","r","a",0],"cancelled",null,[]]}})"),
              StartsWith("invalid length 6, expected struct SourceJobResultV1 with 8 elements"));
}

// Cases match only a message prefix, because the reader appends a line and column position.
TEST(JobFrameCodec, RefusesWhatTheRecordsDoNotHold) {
  const TestSigner signer;
  const std::string dispatch = encode_frame(SourceFrameV1(SourceJobFrameV1(make_dispatch(signer))));
  // Replaces only the first occurrence in a copy of the encoded dispatch. EXPECT_NE names a
  // pattern the dispatch lacks; std::string::replace would then throw out_of_range.
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The cases include a misspelled key inside the dispatch, a positional correlation inside an
  // object record, and case-sensitive enum spellings. They also set max_tool_calls to 4294967296,
  // one past the largest u32, and to a negative value.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"job":{"Dispatch":{}}})",
       "unknown variant `Dispatch`, expected one of `dispatch`, `model_turn`, `model_response`, `result`, `cancel`, "
       "`ack`, `error`"},
      {R"({"job":{"cancel":{"protocol_version":1,"job_id":"j","reason":"run_terminated","x":1}}})",
       "unknown field `x`, expected one of `protocol_version`, `job_id`, `reason`"},
      {R"({"job":{"ack":{"protocol_version":1,"job_id":"j","ack":"dispatched","job_id":"k"}}})",
       "duplicate field `job_id`"},
      {replace(dispatch, R"(,"tool_policy":)", R"(,"tool_policy_":)"),
       "unknown field `tool_policy_`, expected one of `protocol_version`, `job_id`, `client_id`, `correlation`, "
       "`capabilities`, `tool_policy`"},
      {R"({"job":{"dispatch":{"protocol_version":1,"job_id":"j","client_id":"c","correlation":["q","r","a",0],)"
       R"("capabilities":[]}}})",
       "missing field `tool_policy`"},
      {R"({"job":{"cancel":{"protocol_version":1,"job_id":"j","reason":"Run_terminated"}}})",
       "unknown variant `Run_terminated`, expected one of `quorum_cancelled`, `run_terminated`, `client_shutdown`"},
      {R"({"job":{"model_response":[1,"j","t","","tool use"]}})",
       "unknown variant `tool use`, expected one of `end_turn`, `tool_use`, `length`"},
      {R"({"job":{"result":[1,"j",["q","r","a",0],"done",null,[],[]]}})",
       "unknown variant `done`, expected one of `completed`, `cancelled`, `failed`"},
      {R"({"job":{"ack":[1,"j","cancel"]}})",
       "unknown variant `cancel`, expected one of `dispatched`, `cancelled`, `cleanup_complete`"},
      {R"({"job":{"cancel":{"protocol_version":1.0,"job_id":"j","reason":"run_terminated"}}})",
       "invalid type: floating point `1.0`, expected u32"},
      // More values than fields: the reader's wording for an over-long array.
      {R"({"job":{"cancel":[1,"j","run_terminated",0]}})", "trailing characters"},
      {replace(dispatch, R"("algorithm":"ed25519")", R"("algorithm":"Ed25519")"),
       "unknown variant `Ed25519`, expected `ed25519`"},
      {replace(dispatch, R"("expires_at":)", R"("note":"x","expires_at":)"), "unknown field `note`"},
      {replace(dispatch, R"("max_tool_calls":50)", R"("max_tool_calls":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {replace(dispatch, R"("max_tool_calls":50)", R"("max_tool_calls":-1)"),
       "invalid value: integer `-1`, expected u32"},
      {replace(dispatch, R"(["source.list")", R"(["source.List")"), "unknown variant `source.List`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_THAT(decode_error(text), StartsWith(expected)) << text;
}

// Each invalid record encodes and decodes without complaint, and only validate_frame names the
// broken rule: 40 grants above the 32 limit, a failed result without an error, and version 2.
TEST(JobFrameCodec, ReadingNeverAppliesTheValueRules) {
  const TestSigner signer;
  SourceJobDispatchV1 crowded = make_dispatch(signer);
  crowded.capabilities.resize(40, crowded.capabilities[0]);
  SourceJobResultV1 failed = make_result();
  failed.status = SourceJobStatusV1::failed;
  SourceJobCancelV1 old = make_cancel();
  old.protocol_version = 2;
  const std::pair<SourceJobFrameV1, std::string> cases[] = {
      {crowded, "capabilities must contain 1..=32 entries"},
      {failed, "a failed job must carry an error"},
      {old, "protocol_version must be 1"},
  };
  for (const auto& [frame, expected] : cases) {
    const SourceJobFrameV1 back = decode_job(encode_frame(SourceFrameV1(frame)));
    const Status status = validate_frame(SourceFrameV1(back));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), expected);
  }
}

// Canonical bytes come from the decoded claims: the host's choice of key
// order, white space and escapes must not change the signed message.
TEST(CanonicalClaimsBytes, IgnoreKeyOrderWhiteSpaceAndEscapesOfTheReceivedText) {
  // Keys in declaration order at every level, no white space, and every escape replaced by the raw
  // character it stands for.
  const std::string expected =
      R"({"protocol_version":1,"grant_id":"g-1","veltrin_run_id":"run-1","attempt_id":"att-1",)"
      R"("audience_client_id":"client-1","source_revisions":[{"source_id":"notes","revision_id":"rev:9"}],)"
      R"("allowed_tools":["source.read","git.diff"],"budget":{"max_tool_calls":10,"max_returned_bytes":1000,)"
      R"("max_single_read_bytes":100,"max_results_per_call":5,"max_client_wall_clock_seconds":60},)"
      R"("issued_at":"2026-03-01T10:00:00Z","expires_at":"2026-03-01T10:10:00Z"})";
  const std::string texts[] = {
      expected,
      // Keys reversed at every level.
      R"({"expires_at":"2026-03-01T10:10:00Z","issued_at":"2026-03-01T10:00:00Z","budget":{)"
      R"("max_client_wall_clock_seconds":60,"max_results_per_call":5,"max_single_read_bytes":100,)"
      R"("max_returned_bytes":1000,"max_tool_calls":10},"allowed_tools":["source.read","git.diff"],)"
      R"("source_revisions":[{"revision_id":"rev:9","source_id":"notes"}],"audience_client_id":"client-1",)"
      R"("attempt_id":"att-1","veltrin_run_id":"run-1","grant_id":"g-1","protocol_version":1})",
      // White space everywhere it may stand.
      "\n{ \"protocol_version\" : 1 ,\t\"grant_id\" : \"g-1\",\r\n\"veltrin_run_id\":\"run-1\", \"attempt_id\":\"att-1\","
      " \"audience_client_id\":\"client-1\", \"source_revisions\" : [ { \"source_id\" : \"notes\" , \"revision_id\" :"
      " \"rev:9\" } ] , \"allowed_tools\" : [ \"source.read\" , \"git.diff\" ] , \"budget\" : { \"max_tool_calls\" :"
      " 10 , \"max_returned_bytes\" : 1000 , \"max_single_read_bytes\" : 100 , \"max_results_per_call\" : 5 ,"
      " \"max_client_wall_clock_seconds\" : 60 } , \"issued_at\" : \"2026-03-01T10:00:00Z\" , \"expires_at\" :"
      " \"2026-03-01T10:10:00Z\" }\n",
      // Escapes: \u sequences with upper- and lower-case hex.
      R"({"protocol_version":1,"grant_id":"\u0067-1","veltrin_run_id":"run\u002D1","attempt_id":"att\u002d1",)"
      R"("audience_client_id":"client-1","source_revisions":[{"source_id":"not\u0065s","revision_id":"rev\u003a9"}],)"
      R"("allowed_tools":["source\u002eread","git.diff"],"budget":{"max_tool_calls":10,"max_returned_bytes":1000,)"
      R"("max_single_read_bytes":100,"max_results_per_call":5,"max_client_wall_clock_seconds":60},)"
      R"("issued_at":"2026-03-01T10:00:00\u005A","expires_at":"\u0032026-03-01T10:10:00Z"})",
      // The positional form.
      R"([1,"g-1","run-1","att-1","client-1",[["notes","rev:9"]],["source.read","git.diff"],[10,1000,100,5,60],)"
      R"("2026-03-01T10:00:00Z","2026-03-01T10:10:00Z"])",
  };
  // Each text must decode, pass validation and give exactly the expected bytes. The positional
  // form fills the same fields from ten values, with the budget as a five-value array.
  for (const std::string& text : texts) {
    Result<SourceCapabilityClaimsV1> claims = json::decode_text<SourceCapabilityClaimsV1>(text);
    ASSERT_TRUE(claims.ok()) << claims.error().message() << "\n" << text;
    EXPECT_TRUE(validate_capability_claims(*claims).ok());
    EXPECT_EQ(canonical_claims_bytes(*claims), expected) << text;
  }
}

// Only on the quote, backslash, C0 controls, slash and UTF-8; DEL and the
// other characters the record writer escapes for a terminal stay raw in the
// signed bytes (CanonicalClaimsBytes.MatchesGoldenVectors).
TEST(CanonicalClaimsBytes, AgreeWithTheRecordWriter) {
  SourceCapabilityClaimsV1 claims = make_claims();
  // A quote, backslash, 0x01 control byte, slash and one two-byte UTF-8 character, seven bytes in
  // all. Since the check is equality with json::encode_compact, both writers must treat each of
  // these characters alike.
  claims.grant_id = std::string("q\"\\\x01/\xc3\xa9", 7);  // beyond what validation admits
  EXPECT_EQ(canonical_claims_bytes(claims), json::encode_compact(claims));
}

}  // namespace
}  // namespace orvel::plexa::source

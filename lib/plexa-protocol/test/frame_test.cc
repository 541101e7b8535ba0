/*
 * Pins the exact bytes encode_frame writes for the four session frames, and fixes what
 * decode_frame accepts and refuses. Encoding tests compare whole strings, so field order, left-out
 * optional fields and escapes are all fixed here. Decoding tests show that the reader takes keys
 * in any order, white space, the positional array form and a null optional. Value rules such as
 * the protocol version are left to validate_frame. The parameterized refusal suite fixes the
 * reader's exact error wording, including the 1-based column it reports.
 */
#include "lib/plexa-protocol/source/frame.h"

#include <gtest/gtest.h>

#include "lib/plexa-protocol/test/fixtures.h"

namespace orvel::plexa::source {
namespace {

using namespace testing;

// Has the shape of a "sha256:" prefix plus 64 hex characters; the expected hello bytes require
// each source built by advertised_source to carry exactly this adapter_policy_hash.
const std::string kPolicyHash = "sha256:" + std::string(64, 'a');

// Returns "<decoded>" on success, so a wrongly accepted text shows up as a readable mismatch
// against the expected wording.
std::string decode_error(std::string_view text) {
  auto frame = decode_frame(text);
  return frame.ok() ? "<decoded>" : frame.error().message();
}

// On failure, records the text and the reader's message, then returns a default frame. The
// caller's equality check then fails too, but the test keeps running.
SourceFrameV1 decoded_frame(std::string_view text) {
  auto frame = decode_frame(text);
  EXPECT_TRUE(frame.ok()) << text << "\n" << (frame.ok() ? "" : frame.error().message());
  return frame.ok() ? *frame : SourceFrameV1{};
}

// The frames of the session exchange, written as the host expects them byte
// for byte.
TEST(SessionFrameBytes, HelloMatchesTheDocumentedFrame) {
  // The expected bytes require that an empty capabilities list is written as [] rather than left
  // out, and that advertised_source leaves content_digest unset, since an absent digest is
  // omitted.
  SourceSessionHelloV1 h{1, "0.11.7", {}, {advertised_source("notes")}};
  EXPECT_EQ(encode_frame(h),
            R"({"session":{"hello":{"protocol_version":1,"client_version":"0.11.7","capabilities":[],)"
            R"("sources":[{"source_id":"notes","kind":"directory","tools":["source.list","source.read"],)"
            R"("adapter_policy_hash":")" + kPolicyHash + R"("}]}}})");
}

TEST(SessionFrameBytes, HeartbeatMatchesTheDocumentedFrame) {
  // Fields are written as protocol_version, origin, client_id, sent_at, active_jobs, the same
  // order the extra_key refusal lists as its expected fields.
  EXPECT_EQ(encode_frame(heartbeat()),
            R"({"session":{"heartbeat":{"protocol_version":1,"origin":"client","client_id":"client-1",)"
            R"("sent_at":"2026-03-01T10:00:00Z","active_jobs":0}}})");
}

TEST(SessionFrameBytes, AcceptAndRejectInFieldOrder) {
  SourceSessionAcceptV1 a = accept();
  // A second key with role next pins the two-element array and both role spellings.
  a.capability_keys.push_back(key("k2", SourceCapabilityKeyRoleV1::next));
  EXPECT_EQ(encode_frame(a),
            R"({"session":{"accept":{"protocol_version":1,"client_id":"client-1","heartbeat_interval_seconds":30,)"
            R"("capability_keys":[{"key_id":"k1","role":"current","algorithm":"ed25519","public_key":")" +
                std::string(43, 'A') + R"(="},{"key_id":"k2","role":"next","algorithm":"ed25519","public_key":")" +
                std::string(43, 'A') + R"(="}],"accepted_capabilities":["kb_map"]}}})");
  // The message holds a quote and a newline, which must come out as the two-character escapes \"
  // and \n.
  EXPECT_EQ(encode_frame(SourceSessionRejectV1{1, SourceRejectCodeV1::source_protocol_incompatible,
                                               "say \"v2\"\n", {1, 2}}),
            R"({"session":{"reject":{"protocol_version":1,"code":"source_protocol_incompatible",)"
            R"("message":"say \"v2\"\n","supported_protocol_versions":[1,2]}}})");
}

TEST(SessionFrameBytes, PresentContentDigestAfterPolicyHash) {
  // Capabilities and tools keep the order given (git.diff before source.list), so the encoder does
  // not sort them; content_digest follows adapter_policy_hash only when present.
  SourceSessionHelloV1 h{1, "v", {"a", "b"}, {advertised_source("s")}};
  h.sources[0].content_digest = digest('0');
  h.sources[0].tools = {SourceToolNameV1::git_diff, SourceToolNameV1::source_list};
  EXPECT_EQ(encode_frame(h),
            R"({"session":{"hello":{"protocol_version":1,"client_version":"v","capabilities":["a","b"],)"
            R"("sources":[{"source_id":"s","kind":"directory","tools":["git.diff","source.list"],)"
            R"("adapter_policy_hash":")" + kPolicyHash + R"(","content_digest":")" + digest('0') + R"("}]}}})");
}

// Reaches the less common values of each session kind: a git source with a digest, two capability
// keys, and a server-origin heartbeat with 8192 active jobs. Each frame must decode back equal and
// pass validation.
TEST(SessionFrameDecoding, EveryKindRoundTrips) {
  SourceSessionHelloV1 h = hello();
  h.sources.push_back(advertised_source("s2"));
  h.sources[1].content_digest = digest('b');
  h.sources[1].kind = SourceKindV1::git;
  SourceSessionAcceptV1 a = accept();
  a.capability_keys.push_back(key("k2", SourceCapabilityKeyRoleV1::next));
  SourceSessionHeartbeatV1 hb = heartbeat();
  hb.origin = SourceHeartbeatOriginV1::server;
  hb.active_jobs = 8192;
  const SourceFrameV1 frames[] = {h, a, reject(), hb};
  for (const SourceFrameV1& frame : frames) {
    std::string text = encode_frame(frame);
    EXPECT_EQ(decoded_frame(text), frame) << text;
    EXPECT_EQ(text_of(validate_frame(frame)), "") << text;
  }
}

TEST(SessionFrameDecoding, KeyOrderWhitespaceAndPositionalFormReadAlike) {
  const SourceFrameV1 want = heartbeat();
  const char* texts[] = {
      R"({"session":{"heartbeat":{"protocol_version":1,"origin":"client","client_id":"client-1","sent_at":"2026-03-01T10:00:00Z","active_jobs":0}}})",
      " \n{ \"session\" :\t{ \"heartbeat\" :\r\n { \"active_jobs\" : 0 , \"sent_at\" : \"2026-03-01T10:00:00Z\" ,"
      " \"client_id\" : \"client-1\" , \"origin\" : \"client\" , \"protocol_version\" : 1 } } }\n ",
      R"({"session":{"heartbeat":[1,"client","client-1","2026-03-01T10:00:00Z",0]}})",
      R"({"session":{"heartbeat":[1,{"client":null},"client\u002d1","2026-03-01T10:00:00Z",0]}})",
  };
  for (const char* text : texts) EXPECT_EQ(decoded_frame(text), want) << text;
}

TEST(SessionFrameDecoding, NullContentDigestIsAbsent) {
  // Three spellings of one git source: content_digest as null, content_digest left out, and a
  // four-value positional array that stops before the digest. Re-encoding yields the keyless form,
  // so null is not kept.
  std::string base = R"({"session":{"hello":{"protocol_version":1,"client_version":"v","capabilities":[],"sources":[)";
  std::string with_null = base + R"({"source_id":"s","kind":"git","tools":["git.diff"],"adapter_policy_hash":")" +
                          kPolicyHash + R"(","content_digest":null}]}}})";
  std::string without = base + R"({"source_id":"s","kind":"git","tools":["git.diff"],"adapter_policy_hash":")" +
                        kPolicyHash + R"("}]}}})";
  std::string positional = base + R"(["s","git",["git.diff"],")" + kPolicyHash + R"("]]}}})";
  SourceFrameV1 frame = decoded_frame(without);
  EXPECT_EQ(decoded_frame(with_null), frame);
  EXPECT_EQ(decoded_frame(positional), frame);
  EXPECT_EQ(encode_frame(frame), without);
  EXPECT_EQ(text_of(validate_frame(frame)), "");
}

// Decoding accepts version 2, an empty client_id, a malformed sent_at and 9000 active jobs.
// Validation reports a single message, and with all four faults present the version rule is the
// one reported.
TEST(SessionFrameDecoding, ValueRulesAreLeftToValidation) {
  SourceFrameV1 frame = decoded_frame(
      R"({"session":{"heartbeat":{"protocol_version":2,"origin":"client","client_id":"","sent_at":"x","active_jobs":9000}}})");
  EXPECT_EQ(text_of(validate_frame(frame)), "protocol_version must be 1");
}

// One refusal: a name used as the test suffix, the input text, and the exact message decode_frame
// must give.
struct FrameCase {
  const char* name;
  std::string text;
  std::string error;
};

class FrameRefusal : public ::testing::TestWithParam<FrameCase> {};
// Exact match including the position suffix, so any change in column counting fails here.
TEST_P(FrameRefusal, ReaderWording) { EXPECT_EQ(decode_error(GetParam().text), GetParam().error); }

// The valid heartbeat fields are 103 characters. After the 25-character prefix
// {"session":{"heartbeat":{ they end at column 128. So the stray x in trailing_character sits at
// 133, and the keys ,"extra" and ,"origin" end at 136 and 137.
const std::string kBeat =
    R"("protocol_version":1,"origin":"client","client_id":"c","sent_at":"2026-03-01T10:00:00Z","active_jobs":0)";

// Columns point at the last character read: both_channels reports 130 and second_kind 129, the
// closing braces before the second key. missing_key reports 90, the record's closing brace, and
// positional_too_long reports 59, the fifth value. The lambda makes each name the test suffix, so
// names must be unique letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Envelope, FrameRefusal,
    ::testing::Values(
        FrameCase{"not_json", "hello", "expected value at line 1 column 1"},
        FrameCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        FrameCase{"trailing_character", "{\"session\":{\"heartbeat\":{" + kBeat + "}}} x",
                "trailing characters at line 1 column 133"},
        FrameCase{"unknown_channel", R"({"sessions":{}})",
                "unknown variant `sessions`, expected `session` or `job` at line 1 column 11"},
        FrameCase{"channel_as_string", R"({"session":"hello"})",
                "invalid type: unit variant, expected newtype variant"},
        FrameCase{"channel_empty_object", R"({"session":{}})", "expected value at line 1 column 13"},
        FrameCase{"both_channels", "{\"session\":{\"heartbeat\":{" + kBeat + "}},\"job\":{}}",
                "expected value at line 1 column 130"},
        FrameCase{"second_kind", "{\"session\":{\"heartbeat\":{" + kBeat + "},\"hello\":{}}}",
                "expected value at line 1 column 129"},
        FrameCase{"unknown_kind", R"({"session":{"Hello":{}}})",
                "unknown variant `Hello`, expected one of `hello`, `accept`, `reject`, `heartbeat` at line 1 column 19"},
        FrameCase{"unknown_job_kind", R"({"job":{"Dispatch":{}}})",
                "unknown variant `Dispatch`, expected one of `dispatch`, `model_turn`, `model_response`, `result`, "
                "`cancel`, `ack`, `error` at line 1 column 18"},
        FrameCase{"extra_key", "{\"session\":{\"heartbeat\":{" + kBeat + ",\"extra\":1}}}",
                "unknown field `extra`, expected one of `protocol_version`, `origin`, `client_id`, `sent_at`, "
                "`active_jobs` at line 1 column 136"},
        FrameCase{"duplicate_key", "{\"session\":{\"heartbeat\":{" + kBeat + ",\"origin\":\"server\"}}}",
                "duplicate field `origin` at line 1 column 137"},
        FrameCase{"missing_key", R"({"session":{"reject":{"protocol_version":1,"code":"client_upgrade_required","message":"m"}}})",
                "missing field `supported_protocol_versions` at line 1 column 90"},
        FrameCase{"version_fraction", R"({"session":{"heartbeat":{"protocol_version":1.0}}})",
                "invalid type: floating point `1.0`, expected u32 at line 1 column 47"},
        FrameCase{"version_negative", R"({"session":{"heartbeat":{"protocol_version":-1}}})",
                "invalid value: integer `-1`, expected u32 at line 1 column 46"},
        FrameCase{"unknown_origin", R"({"session":{"heartbeat":{"origin":"host"}}})",
                "unknown variant `host`, expected `client` or `server` at line 1 column 40"},
        FrameCase{"unknown_algorithm", R"({"session":{"accept":{"capability_keys":[{"algorithm":"Ed25519"}]}}})",
                "unknown variant `Ed25519`, expected `ed25519` at line 1 column 63"},
        FrameCase{"tool_case", R"({"session":{"hello":{"sources":[{"tools":["Source.list"]}]}}})",
                "unknown variant `Source.list`, expected one of `source.list`, `source.search`, `source.read`, "
                "`source.structure`, `obsidian.links`, `git.diff`, `git.history` at line 1 column 55"},
        FrameCase{"tools_null", R"({"session":{"hello":{"sources":[{"tools":null}]}}})",
                "invalid type: null, expected a sequence at line 1 column 45"},
        FrameCase{"tools_bare_string", R"({"session":{"hello":{"sources":[{"tools":"source.list"}]}}})",
                "invalid type: string \"source.list\", expected a sequence at line 1 column 54"},
        FrameCase{"positional_too_long", R"({"session":{"reject":[1,"client_upgrade_required","m",[1],5]}})",
                "trailing characters at line 1 column 59"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel::plexa::source

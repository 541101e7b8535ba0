/*
 * Tests the validators of capability claims and envelopes, the canonical byte form of the claims,
 * and the Ed25519 signature over those bytes. Each validation case starts from fresh claims or a
 * freshly signed envelope, applies one change, and compares the whole first error text, so the
 * cases pin down both the wording and the order in which rules apply. Several cases break two
 * fields at once, and only the earlier rule may be reported. The signature test checks that the
 * signature verifies over canonical_claims_bytes and stops verifying once any claim changes.
 */
#include "lib/plexa-protocol/source/capability.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "lib/base/base64.h"
#include "lib/base/ed25519.h"
#include "test/support/frame_builders.h"
#include "test/support/test_signer.h"

namespace orvel::plexa::source {
namespace {

using test_support::make_claims;
using test_support::TestSigner;

// Success maps to "ok", so valid and failing cases share one string comparison.
std::string error_text(const Status& status) { return status.ok() ? "ok" : status.error().message(); }

// This tail matches the text check_identifier builds with max 64, so each case prepends only its
// field name.
const std::string kIdentifierTail = " must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'";

struct ClaimsCase {
  const char* name;
  std::function<void(SourceCapabilityClaimsV1&)> change;
  std::string expected;
};

TEST(ValidateCapabilityClaims, ReportsTheFirstBrokenRuleInOrder) {
  // The two-field cases also break a later field: a version of 2 with an empty grant_id must still
  // report protocol_version, which shows the version rule runs first.
  const ClaimsCase cases[] = {
      {"valid", [](auto&) {}, "ok"},
      {"version", [](auto& c) { c.protocol_version = 2; c.grant_id = ""; }, "protocol_version must be 1"},
      {"grant before run", [](auto& c) { c.grant_id = "a b"; c.veltrin_run_id = ""; }, "grant_id" + kIdentifierTail},
      {"run", [](auto& c) { c.veltrin_run_id = std::string(65, 'r'); }, "veltrin_run_id" + kIdentifierTail},
      {"attempt", [](auto& c) { c.attempt_id = "a/b"; }, "attempt_id" + kIdentifierTail},
      {"audience", [](auto& c) { c.audience_client_id = ""; }, "audience_client_id" + kIdentifierTail},
      {"no revisions", [](auto& c) { c.source_revisions.clear(); }, "source_revisions must contain 1..=32 entries"},
      {"33 revisions",
       [](auto& c) {
         // 33 distinct, well-formed entries make the count the only broken rule; the next case
         // shows 32 is the largest count that passes.
         c.source_revisions.clear();
         for (int i = 0; i < 33; ++i) c.source_revisions.push_back({"s" + std::to_string(i), "r"});
       },
       "source_revisions must contain 1..=32 entries"},
      {"32 revisions",
       [](auto& c) {
         c.source_revisions.clear();
         for (int i = 0; i < 32; ++i) c.source_revisions.push_back({"s" + std::to_string(i), "r"});
       },
       "ok"},
      {"65-byte source id", [](auto& c) { c.source_revisions[0].source_id = std::string(65, 's'); },
       "source_id" + kIdentifierTail},
      {"100-byte revision id", [](auto& c) { c.source_revisions[0].revision_id = std::string(100, 'r'); }, "ok"},
      {"129-byte revision id", [](auto& c) { c.source_revisions[0].revision_id = std::string(129, 'r'); },
       "revision_id must be 1..=128 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
      {"same source, other revision", [](auto& c) { c.source_revisions.push_back({c.source_revisions[0].source_id, "rev-2"}); },
       "source_revisions must not contain duplicates"},
      {"malformed entry beats duplicates",
       [](auto& c) {
         // The duplicate pair comes before the malformed third entry, yet the revision_id text
         // wins: every entry is checked before duplicates are sought.
         c.source_revisions = {{"a", "r"}, {"a", "r"}, {"b", "bad revision"}};
       },
       "revision_id must be 1..=128 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
      {"no tools", [](auto& c) { c.allowed_tools.clear(); }, "allowed_tools must name at least one tool"},
      {"tool twice", [](auto& c) { c.allowed_tools = {SourceToolNameV1::source_read, SourceToolNameV1::source_read}; },
       "allowed_tools must not contain duplicates"},
      {"budget text unwrapped", [](auto& c) { c.budget.max_tool_calls = 0; }, "max_tool_calls must be within 1..=1000"},
      {"budget before timestamps", [](auto& c) { c.budget.max_results_per_call = 501; c.issued_at = "x"; },
       "max_results_per_call must be within 1..=500"},
      {"issued_at offset", [](auto& c) { c.issued_at = "2026-03-01T10:00:00+01:00"; },
       "issued_at must be an RFC 3339 UTC timestamp ending in 'Z'"},
      {"issued_at lower z", [](auto& c) { c.issued_at = "2026-03-01T10:00:00z"; },
       "issued_at must be an RFC 3339 UTC timestamp ending in 'Z'"},
      {"expires_at lower t", [](auto& c) { c.expires_at = "2026-03-01t11:00:00Z"; },
       "expires_at must be an RFC 3339 UTC timestamp ending in 'Z'"},
      {"expires_at 19 bytes", [](auto& c) { c.expires_at = "2026-03-01T11:00:0Z"; },
       "expires_at must be an RFC 3339 UTC timestamp ending in 'Z'"},
      {"expires_at 31 bytes", [](auto& c) { c.expires_at = "2026-03-01T11:00:00.0000000000Z"; },
       "expires_at must be an RFC 3339 UTC timestamp ending in 'Z'"},
      {"equal window", [](auto& c) { c.expires_at = c.issued_at; }, "expires_at must follow issued_at"},
      {"earlier expiry", [](auto& c) { c.expires_at = "2026-03-01T09:59:59Z"; }, "expires_at must follow issued_at"},
      // Byte order, not time: '.' sorts before 'Z'.
      {"fraction after whole second",
       [](auto& c) {
         // The two strings agree up to the seconds, where 'Z' meets '.'. Since '.' is the lower
         // byte, expires_at compares as earlier and is refused, although it is the later instant.
         c.issued_at = "2026-03-01T10:00:00Z";
         c.expires_at = "2026-03-01T10:00:00.5Z";
       },
       "expires_at must follow issued_at"},
      {"whole second after fraction",
       [](auto& c) {
         // Here the strings first differ at the last digit of the seconds, '0' against '1', so
         // byte order and time agree and the pair passes.
         c.issued_at = "2026-03-01T10:00:00.5Z";
         c.expires_at = "2026-03-01T10:00:01Z";
       },
       "ok"},
  };
  // Each case gets freshly built claims, so no change carries over into the next case.
  for (const ClaimsCase& c : cases) {
    SourceCapabilityClaimsV1 claims = make_claims();
    c.change(claims);
    EXPECT_EQ(error_text(validate_capability_claims(claims)), c.expected) << c.name;
  }
}

TEST(ValidateCapabilityEnvelope, ChecksItsOwnFieldsThenTheClaims) {
  const TestSigner signer;
  struct Case {
    const char* name;
    std::function<void(SourceCapabilityEnvelopeV1&)> change;
    std::string expected;
  };
  // The envelope's own key_id and signature are checked before its claims, and a failure in the
  // claims comes through with the claims validator's text unchanged.
  const Case cases[] = {
      {"signed", [](auto&) {}, "ok"},
      {"version", [](auto& e) { e.protocol_version = 0; e.key_id = ""; }, "protocol_version must be 1"},
      {"key id", [](auto& e) { e.key_id = "key 1"; }, "key_id" + kIdentifierTail},
      {"empty signature", [](auto& e) { e.signature = ""; }, "signature must be 1..=128 bytes of base64"},
      {"129 bytes", [](auto& e) { e.signature = std::string(129, 'A'); }, "signature must be 1..=128 bytes of base64"},
      {"url-safe minus", [](auto& e) { e.signature = "AB-C"; }, "signature must be 1..=128 bytes of base64"},
      {"url-safe underscore", [](auto& e) { e.signature = "AB_C"; }, "signature must be 1..=128 bytes of base64"},
      // Only the alphabet here; decoding is the verifier's.
      {"128 padding bytes", [](auto& e) { e.signature = std::string(128, '='); }, "ok"},
      {"claims text unchanged", [](auto& e) { e.claims.budget.max_returned_bytes = 67108865; },
       "max_returned_bytes must be within 1..=67108864"},
      {"signature before claims", [](auto& e) { e.signature = "*"; e.claims.protocol_version = 2; },
       "signature must be 1..=128 bytes of base64"},
  };
  for (const Case& c : cases) {
    // The changes are made after signing, so these cases exercise only the validator's shape rules
    // and never signature verification.
    SourceCapabilityEnvelopeV1 envelope = signer.envelope(make_claims());
    c.change(envelope);
    EXPECT_EQ(error_text(validate_capability_envelope(envelope)), c.expected) << c.name;
  }
}

// The expected bytes are written out by hand from the canonical rules, not
// produced by any writer of this program.
TEST(CanonicalClaimsBytes, MatchesGoldenVectors) {
  // protocol_version is left at its default, which the expected bytes show as 1.
  SourceCapabilityClaimsV1 claims;
  claims.grant_id = "g-7";
  claims.veltrin_run_id = "run:42";
  claims.attempt_id = "att.3";
  claims.audience_client_id = "client_9";
  claims.source_revisions = {{"notes", "main"}, {"repo", "0123abcd"}};
  claims.allowed_tools = {SourceToolNameV1::git_diff, SourceToolNameV1::source_list};  // kept, not sorted
  // The values fill the budget's fields in declaration order. max_single_read_bytes is 0 here and
  // is written as 0, since the canonical bytes do not depend on validity.
  claims.budget = {1000, 67108864, 0, 500, 3600};
  claims.issued_at = "2026-03-01T10:00:00.5Z";
  claims.expires_at = "2026-03-01T10:05:00Z";
  // Keys appear in declaration order with no whitespace, and the fraction in issued_at is kept as
  // written.
  EXPECT_EQ(canonical_claims_bytes(claims),
            R"({"protocol_version":1,"grant_id":"g-7","veltrin_run_id":"run:42","attempt_id":"att.3",)"
            R"("audience_client_id":"client_9","source_revisions":[{"source_id":"notes","revision_id":"main"},)"
            R"({"source_id":"repo","revision_id":"0123abcd"}],"allowed_tools":["git.diff","source.list"],)"
            R"("budget":{"max_tool_calls":1000,"max_returned_bytes":67108864,"max_single_read_bytes":0,)"
            R"("max_results_per_call":500,"max_client_wall_clock_seconds":3600},)"
            R"("issued_at":"2026-03-01T10:00:00.5Z","expires_at":"2026-03-01T10:05:00Z"})");

  // The second vector covers extremes: the largest uint32 and uint64 values, and otherwise empty
  // fields, which shows that empty strings and empty lists are still written.
  claims = {};
  claims.protocol_version = 4294967295u;
  claims.grant_id = std::string("q\"b\\s\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9", 16);
  claims.budget.max_returned_bytes = 18446744073709551615ull;
  EXPECT_EQ(canonical_claims_bytes(claims),
            "{\"protocol_version\":4294967295,\"grant_id\":\"q\\\"b\\\\s\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xc3\xa9\","
            "\"veltrin_run_id\":\"\",\"attempt_id\":\"\",\"audience_client_id\":\"\",\"source_revisions\":[],"
            "\"allowed_tools\":[],\"budget\":{\"max_tool_calls\":0,\"max_returned_bytes\":18446744073709551615,"
            "\"max_single_read_bytes\":0,\"max_results_per_call\":0,\"max_client_wall_clock_seconds\":0},"
            "\"issued_at\":\"\",\"expires_at\":\"\"}");
}

// A strict base64 decode must yield exactly 64 bytes, the Ed25519 signature size; any other result
// gives nullopt, and the ASSERT then stops the test.
std::optional<Ed25519Signature> decode_signature(std::string_view text) {
  const auto bytes = decode_base64_strict(text);
  if (!bytes || bytes->size() != 64) return std::nullopt;
  Ed25519Signature signature;
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

TEST(CapabilitySignature, CoversEveryClaimAndNothingElse) {
  const TestSigner signer;
  const SourceCapabilityEnvelopeV1 envelope = signer.envelope(make_claims());
  const auto signature = decode_signature(envelope.signature);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(ed25519_verify_strict(signer.public_key(), canonical_claims_bytes(envelope.claims), *signature));

  // Each change touches a different part of the claims, and one only swaps the order of the tools,
  // so the signed bytes must reflect order as well as values.
  const std::function<void(SourceCapabilityClaimsV1&)> changes[] = {
      [](auto& c) { c.grant_id += "x"; },
      [](auto& c) { c.audience_client_id = "client-2"; },
      [](auto& c) { c.source_revisions[0].revision_id = "rev-2"; },
      [](auto& c) { std::swap(c.allowed_tools[0], c.allowed_tools[1]); },
      [](auto& c) { c.budget.max_client_wall_clock_seconds += 1; },
      [](auto& c) { c.expires_at = "2027-03-01T11:00:00Z"; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // Each change starts from a copy of the signed claims, and the original signature is then
    // checked against the changed bytes.
    SourceCapabilityClaimsV1 claims = envelope.claims;
    changes[i](claims);
    EXPECT_FALSE(ed25519_verify_strict(signer.public_key(), canonical_claims_bytes(claims), *signature)) << i;
  }
  // Another key's signature over the same claims is no signature of this key.
  const TestSigner other("test-key-2", 2);
  EXPECT_FALSE(ed25519_verify_strict(other.public_key(), canonical_claims_bytes(envelope.claims), *signature));
}

}  // namespace
}  // namespace orvel::plexa::source

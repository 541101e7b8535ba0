/*
 * Checks the capability-key parser, the RFC 3339 instant reader, envelope verification and
 * tool-call authorization, each against a table of cases whose rows name the step they break and
 * the refusal text they expect. The session publishes two signers as its current and next keys,
 * and a third signer reuses the current id with a different key. Envelopes come from editing the
 * default claims before signing, so each row differs from a good envelope in one respect. Rows
 * that break two steps at once show which check runs first. The Authorization fixture pairs a
 * RunAuthority with a budget ledger and always asks at the fixed kNow, so results never depend on
 * the wall clock.
 */
#include "lib/plexa-source-client/runs/authorization.h"

#include <gtest/gtest.h>

#include "lib/base/base64.h"
#include "test/support/frame_builders.h"
#include "test/support/test_signer.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using test_support::make_claims;
using test_support::TestSigner;
using Kind = CapabilityKeyError::Kind;

// A text that does not parse records a test failure and yields a default UtcTime instead of
// throwing, so the namespace-scope constants below can use it.
UtcTime at(std::string_view text) {
  auto t = parse_rfc3339_instant(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(UtcTime{});
}

// Inside the validity window of make_claims().
const UtcTime kNow = at("2026-03-01T10:30:00Z");

// The accept frame's two keys, and one the session never published.
const TestSigner kCurrent("key-current", 1);
const TestSigner kNext("key-next", 2);
// Same key id as kCurrent but a different second argument, so its signatures reach the verify step
// under a published id and fail there rather than as an unknown key.
const TestSigner kForeign("key-current", 3);  // same id, other key

// Publishes both roles, so a case can show that an envelope signed with the next key is accepted
// like one signed with the current key.
CapabilityKeySet session_keys() {
  auto keys = parse_capability_keys({kCurrent.capability_key(SourceCapabilityKeyRoleV1::current),
                                     kNext.capability_key(SourceCapabilityKeyRoleV1::next)});
  EXPECT_TRUE(keys.ok());
  return std::move(keys).value();
}

std::string base64_of(std::vector<std::uint8_t> bytes) { return encode_base64(bytes); }

// Starts from a valid key so only the id and the public key differ; the algorithm stays the
// supported one.
SourceCapabilityKeyV1 key_with(std::string id, std::string public_key) {
  SourceCapabilityKeyV1 key = kCurrent.capability_key();
  key.key_id = std::move(id);
  key.public_key = std::move(public_key);
  return key;
}

TEST(ParseCapabilityKeys, EachUnusableKeyIsRefusedByItsIdAndParsingStopsThere) {
  std::vector<std::uint8_t> identity(32, 0);
  identity[0] = 1;
  std::vector<std::uint8_t> p(32, 0xff);  // y = 2^255 - 19
  p[0] = 0xed;
  p[31] = 0x7f;
  std::vector<std::uint8_t> not_on_curve(32, 0);
  not_on_curve[0] = 2;  // y = 2: (y^2 - 1)/(d y^2 + 1) is not a square
  // Dropping the trailing '=' leaves otherwise valid base64, so this case shows that the decoder
  // insists on padding; the assert makes sure there was padding to drop.
  std::string unpadded = kCurrent.public_key_base64();
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.pop_back();
  SourceCapabilityKeyV1 other_algorithm = kCurrent.capability_key();
  // A value cast into the enum, which the table expects to be refused as an algorithm other than
  // Ed25519.
  other_algorithm.algorithm = static_cast<SourceSignatureAlgorithmV1>(1);

  struct Case {
    SourceCapabilityKeyV1 key;
    std::optional<Kind> refused;
    const char* why;
  };
  // The identity row is accepted: parsing checks algorithm, length, padding and curve membership
  // but not small order, and the strict-verify test further down shows such a key still verifies
  // nothing.
  const Case cases[] = {
      {kCurrent.capability_key(), std::nullopt, "a real key"},
      {key_with("k", base64_of(identity)), std::nullopt, "the identity: of small order, still a point"},
      {other_algorithm, Kind::UnsupportedAlgorithm, "an algorithm other than Ed25519"},
      {key_with("k", base64_of(std::vector<std::uint8_t>(31, 9))), Kind::NotEd25519Key, "31 bytes"},
      {key_with("k", base64_of(std::vector<std::uint8_t>(33, 9))), Kind::NotEd25519Key, "33 bytes"},
      {key_with("k", unpadded), Kind::NotEd25519Key, "base64 without its padding"},
      {key_with("k", base64_of(p)), Kind::NotEd25519Key, "y = p"},
      {key_with("k", base64_of(not_on_curve)), Kind::NotEd25519Key, "not a point of the curve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Between two good keys: the bad one ends parsing, no partial set.
    auto parsed = parse_capability_keys({kNext.capability_key(), c.key, kCurrent.capability_key()});
    if (!c.refused) {
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(parsed->size(), 3u);
      continue;
    }
    ASSERT_FALSE(parsed.ok());
    // The error carries the id of the bad key, which is "k" for every row built with key_with and
    // kCurrent's id for the algorithm row.
    EXPECT_EQ(parsed.error(), (CapabilityKeyError{*c.refused, c.key.key_id}));
  }
  EXPECT_EQ((CapabilityKeyError{Kind::UnsupportedAlgorithm, "k1"}).display(),
            "capability key k1 uses an unsupported signature algorithm");
  EXPECT_EQ((CapabilityKeyError{Kind::NotEd25519Key, "k1"}).display(),
            "capability key k1 is not a 32-byte Ed25519 public key");
}

TEST(ParseRfc3339Instant, ReadsOnlyRealUtcInstantsToTheNanosecond) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(at("2026-03-01T10:00:00.000000001Z") - at("2026-03-01T10:00:00Z"), nanoseconds(1));
  EXPECT_EQ(at("2026-03-01T10:00:00.5Z") - at("2026-03-01T10:00:00Z"), nanoseconds(500'000'000));
  // A leap day plus one second lands on the first of the next month, so day-of-month limits follow
  // leap years.
  EXPECT_EQ(at("2024-02-29T23:59:59Z") + std::chrono::seconds(1), at("2024-03-01T00:00:00Z"));
  EXPECT_EQ(at("1970-01-01T00:00:01.25Z").time_since_epoch(), nanoseconds(1'250'000'000));
  // Near the top of the range that nanoseconds since the epoch can hold, a one-nanosecond
  // difference is still exact.
  EXPECT_EQ(at("2262-01-01T00:00:00Z") - at("2261-12-31T23:59:59.999999999Z"), nanoseconds(1));
  // Refused: a month, hour, minute or second out of range, a leap day in a non-leap year, an
  // unpadded field, an empty or ten-digit fraction, a missing or numeric zone, a lowercase
  // separator, trailing text, the empty string, and years outside the representable range.
  for (std::string_view bad : {"2026-13-01T10:00:00Z", "2026-02-29T10:00:00Z", "2026-03-01T24:00:00Z",
                               "2026-03-01T10:60:00Z", "2026-03-01T10:00:60Z", "2026-3-01T10:00:00Z",
                               "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00.1234567891Z", "2026-03-01T10:00:00",
                               "2026-03-01T10:00:00+00:00", "2026-03-01t10:00:00Z", "2026-03-01T10:00:00ZZ", "",
                               // beyond what nanoseconds since 1970 hold
                               "7026-03-01T10:00:00.123456789Z", "2263-01-01T00:00:00Z", "1000-01-01T00:00:00Z"})
    EXPECT_FALSE(parse_rfc3339_instant(bad).has_value()) << bad;
}

/// An envelope of `signer` whose claims were changed by `edit` before signing.
template <class Edit>
SourceCapabilityEnvelopeV1 signed_with(const TestSigner& signer, Edit edit) {
  SourceCapabilityClaimsV1 claims = make_claims();
  edit(claims);
  return signer.envelope(std::move(claims));
}
SourceCapabilityEnvelopeV1 signed_with(const TestSigner& signer) {
  return signed_with(signer, [](SourceCapabilityClaimsV1&) {});
}

SourceCapabilityEnvelopeV1 with_signature(SourceCapabilityEnvelopeV1 envelope, std::string signature) {
  envelope.signature = std::move(signature);
  return envelope;
}

std::vector<std::uint8_t> signature_bytes(const SourceCapabilityEnvelopeV1& envelope) {
  // Dereferences unchecked; it is only used on signatures the signer produced.
  return *decode_base64_strict(envelope.signature);
}

TEST(VerifyCapabilityEnvelope, EachStepRefusesWithItsTextInOrder) {
  const SourceCapabilityEnvelopeV1 good = signed_with(kCurrent);
  std::vector<std::uint8_t> flipped = signature_bytes(good);
  // Flips one bit in the first 32 bytes of the signature, so the verification equation fails.
  flipped[10] ^= 1;
  // S + L: the same equation holds, but the scalar is not canonical.
  std::vector<std::uint8_t> s_plus_l = signature_bytes(good);
  const std::uint8_t group_order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  // Adds the 32-byte group-order table to the upper half of the signature, little-endian with
  // carry, giving an S that is larger but equivalent.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = s_plus_l[32 + i] + group_order[i] + carry;
    s_plus_l[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // A zero final carry means the sum still fits in 32 bytes, so the altered signature keeps its
  // 64-byte length and reaches the verify step.
  ASSERT_EQ(carry, 0u);
  // Every '=' is stripped, so the signature fails at the base64 step rather than at the length
  // step.
  std::string unpadded_signature = good.signature;
  while (unpadded_signature.back() == '=') unpadded_signature.pop_back();
  // expires_at is exclusive, and a start up to 30 s before issued_at is tolerated: exactly 30 s
  // early passes, 30 s and 1 ns early is refused.
  const UtcTime expires = at(test_support::kExpiresAt);
  const UtcTime earliest = at(test_support::kIssuedAt) - std::chrono::seconds(30);

  struct Case {
    SourceCapabilityEnvelopeV1 envelope;
    UtcTime now;
    std::optional<std::string> refused;
    const char* why;
  };
  // The number in each row's description names the step it breaks; the last row breaks both the
  // expiry and start steps at the expiry instant and is refused for expiry, so expiry is checked
  // first.
  const Case cases[] = {
      {good, kNow, std::nullopt, "a good envelope"},
      {signed_with(kNext), kNow, std::nullopt, "the next key is trusted like the current one"},
      {signed_with(kCurrent, [](auto& c) { c.protocol_version = 2; }), kNow,
       "capability envelope is malformed: ", "1: structure"},
      {signed_with(TestSigner("key-unknown", 1)), kNow, "capability envelope names a key this session did not publish",
       "2: key"},
      {signed_with(kCurrent, [](auto& c) { c.audience_client_id = "client-2"; }), kNow,
       "capability envelope is addressed to another client", "3: addressee"},
      {with_signature(good, unpadded_signature), kNow, "capability signature is not base64", "4: base64"},
      {with_signature(good, base64_of(std::vector<std::uint8_t>(63, 1))), kNow, "capability signature is not 64 bytes",
       "4: 63 bytes"},
      {with_signature(good, base64_of(std::vector<std::uint8_t>(65, 1))), kNow, "capability signature is not 64 bytes",
       "4: 65 bytes"},
      {with_signature(good, base64_of(flipped)), kNow, "capability signature does not verify", "5: signature"},
      {with_signature(good, base64_of(s_plus_l)), kNow, "capability signature does not verify", "5: S + L"},
      {signed_with(kForeign), kNow, "capability signature does not verify", "5: another key under the same id"},
      {good, expires, "capability envelope has expired", "6: now equal to expires_at"},
      {signed_with(kCurrent, [](auto& c) { c.expires_at = "2026-13-01T10:00:00Z"; }), kNow,
       "capability envelope carries an unreadable timestamp", "6: month 13"},
      {good, earliest - std::chrono::nanoseconds(1), "capability envelope is not valid yet", "7: 30 s and 1 ns early"},
      {good, earliest, std::nullopt, "7: exactly 30 s early"},
      {signed_with(kCurrent, [](auto& c) { c.issued_at = "2026-02-30T10:00:00Z"; }), kNow,
       "capability envelope carries an unreadable timestamp", "7: 30 February"},
      {signed_with(kCurrent, [](auto& c) { c.issued_at = "2026-02-30T10:00:00Z"; }), expires,
       "capability envelope has expired", "expiry is checked before the start"},
  };
  const CapabilityKeySet keys = session_keys();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto verified = verify_capability_envelope(keys, test_support::kClientId, c.envelope, c.now);
    if (!c.refused) {
      EXPECT_TRUE(verified.ok()) << verified.error().message;
      continue;
    }
    ASSERT_FALSE(verified.ok());
    const SourceErrorV1& e = verified.error();
    // Every row is matched by prefix; a row ending in ": " has a varying detail appended, so only
    // rows without that ending are also matched exactly.
    EXPECT_EQ(e.message.substr(0, c.refused->size()), *c.refused);
    if (!c.refused->ends_with(": ")) {
      EXPECT_EQ(e.message, *c.refused);
    }
    // Every envelope refusal shares one code and names neither a source nor a logical path.
    EXPECT_EQ(e.code, SourceErrorCodeV1::source_grant_invalid);
    EXPECT_FALSE(e.source_id.has_value());
    EXPECT_FALSE(e.logical_path.has_value());
  }
}

TEST(VerifyCapabilityEnvelope, TheIdentityKeyWithAnIdentitySignatureVerifiesNothing) {
  // R = identity and S = 0 satisfy the verification equation for the
  // identity key and every message: only the strict verify keeps it out.
  auto keys = parse_capability_keys({key_with("key-current", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")});
  ASSERT_TRUE(keys.ok()) << "a small-order key passes parsing";
  // A 64-byte signature whose R half is the encoding used for the identity above and whose S half
  // is zero.
  std::vector<std::uint8_t> signature(64, 0);
  signature[0] = 1;
  const auto envelope = with_signature(signed_with(kCurrent), base64_of(signature));
  auto verified = verify_capability_envelope(*keys, test_support::kClientId, envelope, kNow);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().message, "capability signature does not verify");
}

// An authority that admits test_support::make_tool_call() at kNow, plus a fresh ledger for the
// same budget; each case edits one part of it before asking.
struct Authorization {
  RunAuthority authority;
  BudgetLedger budget = new_budget_ledger(test_support::make_budget());

  Authorization() {
    authority.keys = session_keys();
    authority.client_id = test_support::kClientId;
    authority.capabilities = {signed_with(kCurrent)};
    authority.allowed_tools = test_support::make_tool_policy().allowed_tools;
    authority.budget = test_support::make_budget();
    authority.veltrin_run_id = test_support::kRunId;
    authority.attempt_id = test_support::kAttemptId;
  }

  // Always asks at kNow, inside the claims' validity window.
  Expected<SourceToolNameV1, ToolRefusal> authorize(const SourceToolCallV1& call) const {
    return authorize_tool_call(authority, call, budget, kNow);
  }
};

SourceToolCallV1 call_with(void (*edit)(SourceToolCallV1&)) {
  SourceToolCallV1 call = test_support::make_tool_call();
  edit(call);
  return call;
}

TEST(AuthorizeToolCall, EachStepRefusesWithItsTextCodeAndCategoryInOrder) {
  using Cat = RefusalCategory;
  using Code = SourceErrorCodeV1;
  // Removes source_read, the tool the default call asks for, so the tool check is the step that
  // fails.
  auto remove_tool = [](std::vector<SourceToolNameV1>& tools) { std::erase(tools, SourceToolNameV1::source_read); };
  struct Case {
    const char* why;
    std::function<void(Authorization&)> setup;
    SourceToolCallV1 call;
    std::string message;
    Code code;
    std::optional<Cat> category;
    // False only for the budget row, whose refusal names no source.
    bool has_source = true;
  };
  const SourceToolCallV1 call = test_support::make_tool_call();
  const Case cases[] = {
      {"1: structure", {}, call_with([](auto& c) { c.call_id.clear(); }), "tool call is malformed: ",
       Code::source_tool_denied, Cat::MalformedCall},
      {"2: no envelope names the source", {}, call_with([](auto& c) { c.source_id = "src-other"; }),
       "no capability envelope names this source", Code::source_grant_invalid, Cat::GrantNotApplicable},
      {"2: the envelopes naming it all fail, the last failure counts",
       [](Authorization& a) {
         // The first envelope has an undecodable signature and the second a wrong audience; the
         // refusal reported is the second one's.
         a.authority.capabilities = {with_signature(signed_with(kCurrent), "AAAA"),
                                     signed_with(kCurrent, [](auto& c) { c.audience_client_id = "client-9"; })};
       },
       call, "capability envelope is addressed to another client", Code::source_grant_invalid, Cat::EnvelopeInvalid},
      {"3: another attempt", [](Authorization& a) { a.authority.attempt_id = "attempt-2"; }, call,
       "capability envelope belongs to a different run or attempt", Code::source_grant_invalid,
       Cat::GrantNotApplicable},
      {"3: another run", [](Authorization& a) { a.authority.veltrin_run_id = "run-2"; }, call,
       "capability envelope belongs to a different run or attempt", Code::source_grant_invalid,
       Cat::GrantNotApplicable},
      {"4: another revision", {}, call_with([](auto& c) { c.revision_id = "rev-2"; }),
       "capability envelope does not pin the requested revision of this source", Code::source_grant_invalid,
       Cat::GrantNotApplicable},
      {"4: only the chosen envelope counts",
       [](Authorization& a) {
         // The appended envelope pins rev-2, but the first envelope still verifies and is the one
         // chosen, so its own pin refuses the call and later envelopes are never tried.
         a.authority.capabilities.push_back(
             signed_with(kCurrent, [](auto& c) { c.source_revisions = {{test_support::kSourceId, "rev-2"}}; }));
       },
       call_with([](auto& c) { c.revision_id = "rev-2"; }),
       "capability envelope does not pin the requested revision of this source", Code::source_grant_invalid,
       Cat::GrantNotApplicable},
      {"5: the claims do not allow the tool",
       [&](Authorization& a) {
         // Claims without the tool refuse it even though the job allows it, so a tool must appear
         // in both the claims and the job.
         a.authority.capabilities = {signed_with(kCurrent, [&](auto& c) { remove_tool(c.allowed_tools); })};
       },
       call, "source.read is not in this attempt's allowed tools", Code::source_tool_denied, Cat::ToolNotAllowed},
      {"5: the job does not allow the tool", [&](Authorization& a) { remove_tool(a.authority.allowed_tools); }, call,
       "source.read is not in this attempt's allowed tools", Code::source_tool_denied, Cat::ToolNotAllowed},
      {"6: the budget", [](Authorization& a) { a.budget.tool_calls = a.budget.limits.max_tool_calls; }, call,
       "this attempt has spent its 50 tool calls", Code::source_budget_exhausted, Cat::BudgetExhausted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Authorization a;
    if (c.setup) c.setup(a);
    // The budget row sets calls to the cap from make_budget, 50, which matches the text the row
    // expects.
    auto authorized = a.authorize(c.call);
    ASSERT_FALSE(authorized.ok());
    const ToolRefusal& r = authorized.error();
    EXPECT_EQ(r.error.message.substr(0, c.message.size()), c.message);
    if (!c.message.ends_with(": ")) {
      EXPECT_EQ(r.error.message, c.message);
    }
    EXPECT_EQ(r.error.code, c.code);
    EXPECT_EQ(r.category, c.category);
    // The refusal names the call's source for every step except the budget, which is checked per
    // attempt.
    EXPECT_EQ(r.error.source_id, c.has_source ? std::optional<std::string>(c.call.source_id) : std::nullopt);
    EXPECT_FALSE(r.error.logical_path.has_value());
  }
}

TEST(AuthorizeToolCall, AdmitsThroughTheFirstEnvelopeThatVerifies) {
  Authorization a;
  EXPECT_EQ(a.authorize(test_support::make_tool_call()).value(), SourceToolNameV1::source_read);

  // A first envelope with a bad signature is skipped; the second, signed with the next key, admits
  // the call.
  a.authority.capabilities = {with_signature(signed_with(kCurrent), "AAAA"), signed_with(kNext)};
  EXPECT_TRUE(a.authorize(test_support::make_tool_call()).ok()) << "a bad first envelope, a good second";

  // At max_tool_calls - 1 the call is admitted; only reaching the cap refuses.
  a.budget.tool_calls = a.budget.limits.max_tool_calls - 1;
  EXPECT_TRUE(a.authorize(test_support::make_tool_call()).ok()) << "one call left";
}

}  // namespace
}  // namespace orvel::source_client

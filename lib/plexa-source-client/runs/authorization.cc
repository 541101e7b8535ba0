/*
 * Checks whether a source tool call may run. `parse_capability_keys` turns the published keys into
 * a key set. `verify_capability_envelope` checks one envelope against that set: its shape, its
 * key, its client, its signature over the canonical claims, and its expiry and issue times, read
 * by the strict `parse_rfc3339_instant`. `authorize_tool_call` takes the first envelope that names
 * the call's source and verifies, then requires the run and attempt, the pinned revision, the tool
 * in both allowed lists, and the budget, refusing at the first that fails.
 */
#include "lib/plexa-source-client/runs/authorization.h"

#include <algorithm>
#include <sstream>

#include <date/date.h>

#include "lib/base/base64.h"

namespace orvel::source_client {

using namespace plexa::source;

std::string CapabilityKeyError::display() const {
  switch (kind) {
    case Kind::UnsupportedAlgorithm:
      return "capability key " + key_id + " uses an unsupported signature algorithm";
    case Kind::NotEd25519Key:
      return "capability key " + key_id + " is not a 32-byte Ed25519 public key";
  }
  // Reached only for a kind value outside the enumerators.
  return {};
}

// One bad key rejects the whole set, and the error names that key's id.
Expected<CapabilityKeySet, CapabilityKeyError> parse_capability_keys(const std::vector<SourceCapabilityKeyV1>& keys) {
  CapabilityKeySet set;
  set.reserve(keys.size());
  for (const SourceCapabilityKeyV1& key : keys) {
    if (key.algorithm != SourceSignatureAlgorithmV1::ed25519)
      return CapabilityKeyError{CapabilityKeyError::Kind::UnsupportedAlgorithm, key.key_id};
    const auto bytes = decode_base64_strict(key.public_key);
    TrustedKey trusted{key.key_id, {}};
    // A decode failure and a wrong length give the same error kind.
    if (!bytes || bytes->size() != trusted.key.size())
      return CapabilityKeyError{CapabilityKeyError::Kind::NotEd25519Key, key.key_id};
    std::copy(bytes->begin(), bytes->end(), trusted.key.begin());
    // Thirty-two bytes of the right length may still not be a point on the curve.
    if (!ed25519_is_curve_point(trusted.key))
      return CapabilityKeyError{CapabilityKeyError::Kind::NotEd25519Key, key.key_id};
    set.push_back(std::move(trusted));
  }
  return set;
}

std::optional<UtcTime> parse_rfc3339_instant(std::string_view text) {
  // The shape is checked here because the date library's parser is lenient
  // about widths ("2026-3-1") and an empty fraction; it then does the
  // calendar (month 13, 30 February, hour 24 and second 60 are refused).
  auto digits = [&](std::size_t from, std::size_t count) {
    // The bounds check makes a read past the end count as "not a digit", which also ends the
    // fraction loop below.
    if (from + count > text.size()) return false;
    return std::all_of(text.begin() + from, text.begin() + from + count, [](char c) { return c >= '0' && c <= '9'; });
  };
  // Accepts only YYYY-MM-DDTHH:MM:SS, with an optional fraction, and a final 'Z'. At least 20
  // characters are needed, so text[19] can be read below; a lowercase 't' or an offset such as
  // +01:00 is refused.
  if (text.size() < 20 || !digits(0, 4) || text[4] != '-' || !digits(5, 2) || text[7] != '-' || !digits(8, 2) ||
      text[10] != 'T' || !digits(11, 2) || text[13] != ':' || !digits(14, 2) || text[16] != ':' || !digits(17, 2))
    return std::nullopt;
  std::size_t end = 19;
  std::uint32_t nanoseconds = 0;
  if (text[end] == '.') {
    std::size_t n = 0;
    while (digits(end + 1 + n, 1)) ++n;
    // From 1 to 9 fraction digits; anything finer than nanoseconds is refused, not rounded.
    if (n == 0 || n > 9) return std::nullopt;
    // The digits are padded to nine. For example, ".5" becomes 500000000 nanoseconds, and
    // ".000001" becomes 1000.
    for (std::size_t i = 0; i < 9; ++i)
      nanoseconds = nanoseconds * 10 + (i < n ? static_cast<std::uint32_t>(text[end + 1 + i] - '0') : 0);
    end += 1 + n;
  }
  // Exactly one 'Z' must follow, and nothing after it.
  if (end + 1 != text.size() || text[end] != 'Z') return std::nullopt;

  // Only the 19 date-and-time characters are handed to the parser; the fraction is already read.
  std::istringstream in{std::string(text.substr(0, 19))};
  std::chrono::sys_seconds seconds;
  in >> date::parse("%FT%T", seconds);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262; a date
  // outside cannot be compared with the clock and is not read.
  constexpr auto kLimit = std::chrono::floor<std::chrono::seconds>(UtcTime::duration::max());
  // The latest second accepted lies one second short of the floored maximum, so adding under a
  // second of nanoseconds below cannot overflow.
  if (seconds.time_since_epoch() >= kLimit || seconds.time_since_epoch() <= -kLimit) return std::nullopt;
  return UtcTime(seconds) + std::chrono::nanoseconds(nanoseconds);
}

namespace {

SourceErrorV1 grant_error(std::string_view message) {
  // No source id or category yet; `authorize_tool_call` adds the source id when it reports this
  // error.
  return make_refusal(SourceErrorCodeV1::source_grant_invalid, message, std::nullopt, std::nullopt, std::nullopt).error;
}

}  // namespace

// The signature is checked before the timestamps, so the expiry and issue-time messages are only
// given for claims the key signed.
Expected<void, SourceErrorV1> verify_capability_envelope(const CapabilityKeySet& keys, std::string_view client_id,
                                                         const SourceCapabilityEnvelopeV1& envelope, UtcTime now) {
  if (Status valid = validate_capability_envelope(envelope); !valid)
    return grant_error("capability envelope is malformed: " + valid.error().message());
  const auto key = std::find_if(keys.begin(), keys.end(),
                                [&](const TrustedKey& k) { return k.key_id == envelope.key_id; });
  // The first key with a matching id is used.
  if (key == keys.end()) return grant_error("capability envelope names a key this session did not publish");
  const SourceCapabilityClaimsV1& claims = envelope.claims;
  if (claims.audience_client_id != client_id) return grant_error("capability envelope is addressed to another client");

  const auto signature_bytes = decode_base64_strict(envelope.signature);
  if (!signature_bytes) return grant_error("capability signature is not base64");
  Ed25519Signature signature;
  if (signature_bytes->size() != signature.size()) return grant_error("capability signature is not 64 bytes");
  std::copy(signature_bytes->begin(), signature_bytes->end(), signature.begin());
  // The signature covers the canonical bytes of the claims, rebuilt here, not the envelope as
  // received.
  if (!ed25519_verify_strict(key->key, canonical_claims_bytes(claims), signature))
    return grant_error("capability signature does not verify");

  const auto expires_at = parse_rfc3339_instant(claims.expires_at);
  if (!expires_at) return grant_error("capability envelope carries an unreadable timestamp");
  // Expired at the instant itself: now equal to `expires_at` is refused.
  if (now >= *expires_at) return grant_error("capability envelope has expired");
  const auto issued_at = parse_rfc3339_instant(claims.issued_at);
  if (!issued_at) return grant_error("capability envelope carries an unreadable timestamp");
  // `issued_at` may lie up to `kIssuedAtAllowance` after now before the envelope is refused as not
  // yet valid.
  if (now + kIssuedAtAllowance < *issued_at) return grant_error("capability envelope is not valid yet");
  return {};
}

// The checks run in a fixed order, and the first failure decides the refusal and its category.
Expected<SourceToolNameV1, ToolRefusal> authorize_tool_call(const RunAuthority& authority,
                                                            const SourceToolCallV1& call,
                                                            const BudgetLedger& budget_snapshot, UtcTime now) {
  auto refuse = [&](SourceErrorCodeV1 code, std::string_view message, RefusalCategory category) {
    return make_refusal(code, message, call.source_id, std::nullopt, category);
  };
  if (Status valid = validate_tool_call(call); !valid)
    return refuse(SourceErrorCodeV1::source_tool_denied, "tool call is malformed: " + valid.error().message(),
                  RefusalCategory::MalformedCall);

  auto names_source = [&](const SourceCapabilityEnvelopeV1& envelope) {
    const auto& refs = envelope.claims.source_revisions;
    return std::any_of(refs.begin(), refs.end(), [&](const SourceRevisionRefV1& r) { return r.source_id == call.source_id; });
  };
  const SourceCapabilityEnvelopeV1* chosen = nullptr;
  std::optional<SourceErrorV1> last_failure;
  // Envelopes that do not name the source are skipped without being verified; the first one that
  // verifies is chosen.
  for (const SourceCapabilityEnvelopeV1& envelope : authority.capabilities) {
    if (!names_source(envelope)) continue;
    auto verified = verify_capability_envelope(authority.keys, authority.client_id, envelope, now);
    if (verified) {
      chosen = &envelope;
      break;
    }
    last_failure = std::move(verified).error();
  }
  if (chosen == nullptr) {
    // No envelope named the source at all; that is reported apart from one that named it but
    // failed.
    if (!last_failure)
      return refuse(SourceErrorCodeV1::source_grant_invalid, "no capability envelope names this source",
                    RefusalCategory::GrantNotApplicable);
    // When every naming envelope failed, the last failure is reported.
    ToolRefusal refusal{std::move(*last_failure), RefusalCategory::EnvelopeInvalid};
    refusal.error.source_id = call.source_id;
    return refusal;
  }

  const SourceCapabilityClaimsV1& claims = chosen->claims;
  if (claims.veltrin_run_id != authority.veltrin_run_id || claims.attempt_id != authority.attempt_id)
    return refuse(SourceErrorCodeV1::source_grant_invalid, "capability envelope belongs to a different run or attempt",
                  RefusalCategory::GrantNotApplicable);
  // Only the chosen envelope counts: a later one that would pin the
  // revision is not a second chance.
  const bool pins_revision =
      std::any_of(claims.source_revisions.begin(), claims.source_revisions.end(), [&](const SourceRevisionRefV1& r) {
        // Both the source and the revision must match in the same entry.
        return r.source_id == call.source_id && r.revision_id == call.revision_id;
      });
  if (!pins_revision)
    return refuse(SourceErrorCodeV1::source_grant_invalid,
                  "capability envelope does not pin the requested revision of this source",
                  RefusalCategory::GrantNotApplicable);

  const SourceToolNameV1 tool = tool_of(call.arguments);
  auto allows = [tool](const std::vector<SourceToolNameV1>& tools) {
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
  };
  // The tool must be allowed by the signed claims and by the attempt's own list.
  if (!allows(claims.allowed_tools) || !allows(authority.allowed_tools))
    return refuse(SourceErrorCodeV1::source_tool_denied,
                  std::string(wire_name(tool)) + " is not in this attempt's allowed tools",
                  RefusalCategory::ToolNotAllowed);

  // The budget is checked last, and its own refusal is returned unchanged.
  if (auto within = check_budget(budget_snapshot); !within) return std::move(within).error();
  return tool;
}

}  // namespace orvel::source_client

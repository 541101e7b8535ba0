/*
 * Describes the JSON form of a capability grant, checks its structure and rebuilds the exact bytes
 * its signature covers. The three record descriptors are function-local statics built on first
 * use. validate_capability_envelope checks the envelope's own fields and then hands the claims to
 * validate_capability_claims, which checks each revision reference through validate_revision_ref.
 * canonical_claims_bytes writes the claims back out through small appenders that share one output
 * string, so key order, separators and escapes are fixed here and not by any JSON writer.
 */
#include "lib/plexa-protocol/source/capability.h"

#include <algorithm>
#include <string_view>

#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/validate.h"

namespace orvel::plexa::source {

const json::RecordDescriptor<SourceRevisionRefV1>& json_record(std::type_identity<SourceRevisionRefV1>) {
  // The same record is decoded for every element of the claims' source_revisions list.
  static const auto d = json::RecordDescriptor<SourceRevisionRefV1>("SourceRevisionRefV1")
                            .required("source_id", &SourceRevisionRefV1::source_id)
                            .required("revision_id", &SourceRevisionRefV1::revision_id)
                            .refuse_unknown_keys();
  return d;
}

const json::RecordDescriptor<SourceCapabilityClaimsV1>& json_record(std::type_identity<SourceCapabilityClaimsV1>) {
  using C = SourceCapabilityClaimsV1;
  // The keys read here are spelled again in canonical_claims_bytes, so a rename has to be made in
  // both places.
  static const auto d = json::RecordDescriptor<C>("SourceCapabilityClaimsV1")
                            .required("protocol_version", &C::protocol_version)
                            .required("grant_id", &C::grant_id)
                            .required("veltrin_run_id", &C::veltrin_run_id)
                            .required("attempt_id", &C::attempt_id)
                            .required("audience_client_id", &C::audience_client_id)
                            .required("source_revisions", &C::source_revisions)
                            .required("allowed_tools", &C::allowed_tools)
                            .required("budget", &C::budget)
                            .required("issued_at", &C::issued_at)
                            .required("expires_at", &C::expires_at)
                            .refuse_unknown_keys();
  return d;
}

const json::RecordDescriptor<SourceCapabilityEnvelopeV1>& json_record(
    std::type_identity<SourceCapabilityEnvelopeV1>) {
  using E = SourceCapabilityEnvelopeV1;
  static const auto d = json::RecordDescriptor<E>("SourceCapabilityEnvelopeV1")
                            .required("protocol_version", &E::protocol_version)
                            .required("key_id", &E::key_id)
                            .required("algorithm", &E::algorithm)
                            .required("signature", &E::signature)
                            .required("claims", &E::claims)
                            .refuse_unknown_keys();
  return d;
}

Status validate_capability_envelope(const SourceCapabilityEnvelopeV1& envelope) {
  ORVEL_TRY(check_protocol_version(envelope.protocol_version));
  // The envelope's own fields are checked before its claims, so a bad key_id is reported even when
  // the claims are also wrong.
  ORVEL_TRY(check_identifier("key_id", envelope.key_id, 64));
  // Alphabet and length only: where '=' stands and whether the text decodes
  // to 64 bytes are the verifier's concern.
  ORVEL_TRY(check_base64("signature", envelope.signature, 128));
  return validate_capability_claims(envelope.claims);
}

Status validate_capability_claims(const SourceCapabilityClaimsV1& claims) {
  ORVEL_TRY(check_protocol_version(claims.protocol_version));
  ORVEL_TRY(check_identifier("grant_id", claims.grant_id, 64));
  ORVEL_TRY(check_identifier("veltrin_run_id", claims.veltrin_run_id, 64));
  ORVEL_TRY(check_identifier("attempt_id", claims.attempt_id, 64));
  ORVEL_TRY(check_identifier("audience_client_id", claims.audience_client_id, 64));
  // Both an empty list and a list of 33 are refused. The count is checked before any entry is.
  if (claims.source_revisions.empty() || claims.source_revisions.size() > 32)
    return invalid("source_revisions must contain 1..=32 entries");
  // These views point into claims.source_revisions and live only as long as the claims do.
  // check_distinct reads them before this function returns.
  std::vector<std::string_view> source_ids;
  source_ids.reserve(claims.source_revisions.size());
  for (const SourceRevisionRefV1& ref : claims.source_revisions) {
    ORVEL_TRY(validate_revision_ref(ref));
    source_ids.push_back(ref.source_id);
  }
  // Only the source id counts: two pins of one source would make the grant's
  // revision ambiguous.
  ORVEL_TRY(check_distinct("source_revisions", source_ids));
  // Tools and budget are checked together in one call.
  ORVEL_TRY(validate_tool_policy(claims.allowed_tools, claims.budget));
  ORVEL_TRY(check_timestamp("issued_at", claims.issued_at));
  ORVEL_TRY(check_timestamp("expires_at", claims.expires_at));
  // Byte order, not time: the texts are the host's and are never re-parsed here.
  if (!(std::string_view(claims.expires_at) > std::string_view(claims.issued_at)))
    return invalid("expires_at must follow issued_at");
  return {};
}

Status validate_revision_ref(const SourceRevisionRefV1& ref) {
  ORVEL_TRY(check_identifier("source_id", ref.source_id, 64));
  ORVEL_TRY(check_identifier("revision_id", ref.revision_id, 128));
  return {};
}

namespace {

// The canonical form is defined on bytes, not on the JSON writer's notion of
// text: whatever the writer does with odd input, these bytes must not move,
// or every signature the host made stops verifying.
void append_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0a: out += "\\n"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_key(std::string& out, std::string_view key) {
  // A comma goes before every key except the first in an object, which is spotted by the '{' just
  // written. out is never empty here because each object is opened before its first key. After a
  // closing ']' or '}' the next key still gets its comma.
  if (out.back() != '{') out += ',';
  append_string(out, key);
  out += ':';
}

void append_number(std::string& out, std::string_view key, std::uint64_t value) {
  append_key(out, key);
  // Numbers are written in plain decimal with no quotes, e.g. a protocol_version of 1 appears as
  // 1.
  out += std::to_string(value);
}

void append_text(std::string& out, std::string_view key, std::string_view value) {
  append_key(out, key);
  append_string(out, value);
}

}  // namespace

// The order of the calls below fixes the field order, not the descriptors. Arrays keep the order
// they were decoded in, so listing the same sources or tools in another order gives different
// bytes.
std::string canonical_claims_bytes(const SourceCapabilityClaimsV1& claims) {
  std::string out;
  // 512 is only a starting capacity, and longer claims grow the string.
  out.reserve(512);
  out += '{';
  append_number(out, "protocol_version", claims.protocol_version);
  append_text(out, "grant_id", claims.grant_id);
  append_text(out, "veltrin_run_id", claims.veltrin_run_id);
  append_text(out, "attempt_id", claims.attempt_id);
  append_text(out, "audience_client_id", claims.audience_client_id);
  append_key(out, "source_revisions");
  out += '[';
  for (std::size_t i = 0; i < claims.source_revisions.size(); ++i) {
    // Array elements get their commas here, because append_key only places commas between keys.
    if (i) out += ',';
    out += '{';
    append_text(out, "source_id", claims.source_revisions[i].source_id);
    append_text(out, "revision_id", claims.source_revisions[i].revision_id);
    out += '}';
  }
  out += ']';
  append_key(out, "allowed_tools");
  out += '[';
  for (std::size_t i = 0; i < claims.allowed_tools.size(); ++i) {
    if (i) out += ',';
    // Each tool appears as its wire name in a bare JSON string, with no key of its own.
    append_string(out, wire_name(claims.allowed_tools[i]));
  }
  out += ']';
  append_key(out, "budget");
  out += '{';
  // These are the same five budget fields, in the same order, that the SourceToolBudgetV1
  // descriptor reads. A field added there and not here would be decoded from a grant but left out
  // of the signed bytes.
  append_number(out, "max_tool_calls", claims.budget.max_tool_calls);
  append_number(out, "max_returned_bytes", claims.budget.max_returned_bytes);
  append_number(out, "max_single_read_bytes", claims.budget.max_single_read_bytes);
  append_number(out, "max_results_per_call", claims.budget.max_results_per_call);
  append_number(out, "max_client_wall_clock_seconds", claims.budget.max_client_wall_clock_seconds);
  out += '}';
  append_text(out, "issued_at", claims.issued_at);
  append_text(out, "expires_at", claims.expires_at);
  out += '}';
  return out;
}

}  // namespace orvel::plexa::source

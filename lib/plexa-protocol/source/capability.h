#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json/record.h"
#include "lib/plexa-protocol/source/policy.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-protocol/source/tool_name.h"

/// The signed grant that lets one attempt of a hosted run read local sources.
/// Nothing in the claims is trusted before the Ed25519 signature over their
/// canonical bytes has been verified; this file holds the records, their
/// structural rules and those canonical bytes.
namespace orvel::plexa::source {

/// One source a grant covers, pinned to one revision.
struct SourceRevisionRefV1 {
  std::string source_id;
  std::string revision_id;

  bool operator==(const SourceRevisionRefV1&) const = default;
};

/// What the host grants: run, attempt, addressee, sources, tools, budget and
/// the validity window. The timestamps stay the text the host wrote, so the
/// canonical bytes carry them exactly as they were signed.
struct SourceCapabilityClaimsV1 {
  std::uint32_t protocol_version = 1;
  std::string grant_id;
  std::string veltrin_run_id;
  std::string attempt_id;
  std::string audience_client_id;
  std::vector<SourceRevisionRefV1> source_revisions;
  std::vector<SourceToolNameV1> allowed_tools;
  SourceToolBudgetV1 budget;
  std::string issued_at;
  std::string expires_at;

  bool operator==(const SourceCapabilityClaimsV1&) const = default;
};

/// Claims with the signature of the key that the session published as `key_id`.
struct SourceCapabilityEnvelopeV1 {
  std::uint32_t protocol_version = 1;
  std::string key_id;
  SourceSignatureAlgorithmV1 algorithm = SourceSignatureAlgorithmV1::ed25519;
  std::string signature;  // standard base64 of 64 bytes
  SourceCapabilityClaimsV1 claims;

  bool operator==(const SourceCapabilityEnvelopeV1&) const = default;
};

// Readers and writers: keys in any order, every field required, unknown and
// repeated keys refused, the positional array form accepted.
const json::RecordDescriptor<SourceRevisionRefV1>& json_record(std::type_identity<SourceRevisionRefV1>);
const json::RecordDescriptor<SourceCapabilityClaimsV1>& json_record(std::type_identity<SourceCapabilityClaimsV1>);
const json::RecordDescriptor<SourceCapabilityEnvelopeV1>& json_record(
    std::type_identity<SourceCapabilityEnvelopeV1>);

Status validate_capability_envelope(const SourceCapabilityEnvelopeV1& envelope);
Status validate_capability_claims(const SourceCapabilityClaimsV1& claims);
Status validate_revision_ref(const SourceRevisionRefV1& ref);

/// The exact message that an envelope's signature covers: the claims as
/// compact JSON in field order, rebuilt from the decoded values so that the
/// key order, white space and escapes of the received text play no part.
/// Verification (strict base64, strict Ed25519 over these bytes) belongs to
/// the source client, which adds the session's key, addressee and clock.
std::string canonical_claims_bytes(const SourceCapabilityClaimsV1& claims);

}  // namespace orvel::plexa::source

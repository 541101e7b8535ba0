#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/ed25519.h"
#include "lib/plexa-protocol/source/capability.h"
#include "lib/plexa-protocol/source/session.h"

/// Signs capability envelopes the way the Tamsy host does, with a fixed test
/// key, so that connect tests and the fake host can hand out real grants.
namespace orvel::test_support {

class TestSigner {
 public:
  /// The same `seed_byte` always gives the same key pair, so golden
  /// signatures stay stable; a different byte gives an unrelated key.
  explicit TestSigner(std::string key_id = "test-key-1", std::uint8_t seed_byte = 1);

  const std::string& key_id() const { return key_id_; }
  const Ed25519PublicKey& public_key() const { return public_key_; }
  /// The padded standard base64 of the public key, as an accept frame carries it.
  std::string public_key_base64() const;
  /// This key as an accept frame publishes it.
  plexa::source::SourceCapabilityKeyV1 capability_key(
      plexa::source::SourceCapabilityKeyRoleV1 role = plexa::source::SourceCapabilityKeyRoleV1::current) const;

  Ed25519Signature sign(std::string_view message) const;
  /// An envelope under this key whose signature covers the canonical bytes of
  /// `claims`.
  plexa::source::SourceCapabilityEnvelopeV1 envelope(plexa::source::SourceCapabilityClaimsV1 claims) const;

 private:
  std::string key_id_;
  Ed25519PublicKey public_key_{};
  std::uint8_t secret_key_[64]{};
};

}  // namespace orvel::test_support

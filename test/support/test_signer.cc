#include "test/support/test_signer.h"

#include <sodium.h>

#include <cstdlib>

#include "lib/base/base64.h"

namespace orvel::test_support {

TestSigner::TestSigner(std::string key_id, std::uint8_t seed_byte) : key_id_(std::move(key_id)) {
  if (sodium_init() < 0) std::abort();
  std::uint8_t seed[crypto_sign_SEEDBYTES];
  for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<std::uint8_t>(seed_byte + 31 * i);
  crypto_sign_seed_keypair(public_key_.data(), secret_key_, seed);
}

std::string TestSigner::public_key_base64() const { return encode_base64(public_key_); }

plexa::source::SourceCapabilityKeyV1 TestSigner::capability_key(
    plexa::source::SourceCapabilityKeyRoleV1 role) const {
  plexa::source::SourceCapabilityKeyV1 key;
  key.key_id = key_id_;
  key.role = role;
  key.algorithm = plexa::source::SourceSignatureAlgorithmV1::ed25519;
  key.public_key = public_key_base64();
  return key;
}

Ed25519Signature TestSigner::sign(std::string_view message) const {
  Ed25519Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key_);
  return signature;
}

plexa::source::SourceCapabilityEnvelopeV1 TestSigner::envelope(
    plexa::source::SourceCapabilityClaimsV1 claims) const {
  plexa::source::SourceCapabilityEnvelopeV1 envelope;
  envelope.key_id = key_id_;
  envelope.algorithm = plexa::source::SourceSignatureAlgorithmV1::ed25519;
  envelope.signature = encode_base64(sign(plexa::source::canonical_claims_bytes(claims)));
  envelope.claims = std::move(claims);
  return envelope;
}

}  // namespace orvel::test_support

// Microseconds per capability-envelope verification (strict base64 of the
// signature, canonical claims bytes, strict Ed25519) beside libsodium's bare
// verify of a message of the same length, so the protocol's share of the
// per-call cost is plain.
#include <sodium.h>

#include <benchmark/benchmark.h>

#include "lib/base/base64.h"
#include "lib/base/ed25519.h"
#include "lib/plexa-protocol/source/capability.h"
#include "test/support/frame_builders.h"
#include "test/support/test_signer.h"

namespace {

using orvel::plexa::source::canonical_claims_bytes;
using orvel::plexa::source::SourceCapabilityEnvelopeV1;

// A grant of the usual size: several sources, every tool.
SourceCapabilityEnvelopeV1 sample_envelope(const orvel::test_support::TestSigner& signer) {
  auto claims = orvel::test_support::make_claims();
  // Seven source revisions are appended to the claims from make_claims, so the canonical claims
  // bytes reach a realistic size.
  for (int i = 0; i < 7; ++i)
    claims.source_revisions.push_back({"source-" + std::to_string(i), "0123456789abcdef0123456789abcdef01234567"});
  return signer.envelope(std::move(claims));
}

// Runs each step of an envelope check on every call: strict decode, length check, copy into the
// fixed-size signature, and strict verify over freshly built canonical bytes. The canonical
// encoding is therefore counted in the time.
bool verify_envelope(const orvel::Ed25519PublicKey& key, const SourceCapabilityEnvelopeV1& envelope) {
  const auto bytes = orvel::decode_base64_strict(envelope.signature);
  // A failed decode, or any length other than 64 bytes (an Ed25519 signature's size), returns
  // false before the copy. This also keeps std::copy within the signature array.
  if (!bytes || bytes->size() != 64) return false;
  orvel::Ed25519Signature signature;
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return orvel::ed25519_verify_strict(key, canonical_claims_bytes(envelope.claims), signature);
}

void BM_EnvelopeVerification(benchmark::State& state) {
  const orvel::test_support::TestSigner signer;
  const SourceCapabilityEnvelopeV1 envelope = sample_envelope(signer);
  for (auto _ : state) {
    bool ok = verify_envelope(signer.public_key(), envelope);
    benchmark::DoNotOptimize(ok);
    // If the signed sample ever fails to verify, the run is marked failed rather than reporting
    // meaningless timings.
    if (!ok) state.SkipWithError("the sample envelope does not verify");
  }
  // Recorded after the loop, outside the timed part. It gives the message length both
  // verifications work on.
  state.counters["claims_bytes"] = static_cast<double>(canonical_claims_bytes(envelope.claims).size());
}
BENCHMARK(BM_EnvelopeVerification)->Unit(benchmark::kMicrosecond);

void BM_CanonicalClaimsBytes(benchmark::State& state) {
  const orvel::test_support::TestSigner signer;
  const SourceCapabilityEnvelopeV1 envelope = sample_envelope(signer);
  // Times the canonical encoding alone, which is the part of verify_envelope that the bare verify
  // below skips.
  for (auto _ : state) benchmark::DoNotOptimize(canonical_claims_bytes(envelope.claims));
}
BENCHMARK(BM_CanonicalClaimsBytes)->Unit(benchmark::kMicrosecond);

void BM_LibsodiumBareVerify(benchmark::State& state) {
  const orvel::test_support::TestSigner signer;
  // The same canonical bytes are signed directly, so the bare verify checks a message of identical
  // length with no base64 decode or claims encoding.
  const std::string message = canonical_claims_bytes(sample_envelope(signer).claims);
  const orvel::Ed25519Signature signature = signer.sign(message);
  for (auto _ : state) {
    int rc = crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                         message.size(), signer.public_key().data());
    // The return code is kept from being optimized away, but it is not checked.
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_LibsodiumBareVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

#include "lib/base/ed25519.h"

#include <sodium.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// The group order L, little-endian.
constexpr std::uint8_t kGroupOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The neutral element (0, 1): a point of order 1, hence of small order.
constexpr Ed25519PublicKey kIdentity = {1};

struct KeyPair {
  Ed25519PublicKey public_key;
  std::uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
  std::uint8_t seed[crypto_sign_SEEDBYTES];
};

KeyPair fixed_key_pair() {
  EXPECT_GE(sodium_init(), 0);
  KeyPair kp{};
  for (std::size_t i = 0; i < sizeof kp.seed; ++i) kp.seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  crypto_sign_seed_keypair(kp.public_key.data(), kp.secret_key, kp.seed);
  return kp;
}

Ed25519Signature sign(const KeyPair& kp, std::string_view message) {
  Ed25519Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), kp.secret_key);
  return sig;
}

// k = SHA-512(R || A || M) mod L, the challenge of the verification equation
// [S]B = R + [k]A.
std::array<std::uint8_t, 32> challenge(const std::uint8_t* r, const Ed25519PublicKey& a, std::string_view m) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, r, 32);
  crypto_hash_sha512_update(&st, a.data(), 32);
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(m.data()), m.size());
  std::uint8_t h[64];
  crypto_hash_sha512_final(&st, h);
  std::array<std::uint8_t, 32> k{};
  crypto_core_ed25519_scalar_reduce(k.data(), h);
  return k;
}

constexpr std::string_view kMessage = "{\"protocol_version\":1}";

TEST(Ed25519VerifyStrict, AcceptsAnHonestSignatureOnlyForItsMessageAndKey) {
  const KeyPair kp = fixed_key_pair();
  const Ed25519Signature sig = sign(kp, kMessage);
  EXPECT_TRUE(ed25519_verify_strict(kp.public_key, kMessage, sig));

  EXPECT_FALSE(ed25519_verify_strict(kp.public_key, "{\"protocol_version\":2}", sig));
  for (std::size_t bit : {0u, 255u, 256u, 511u}) {  // first and last bit of R and of S
    Ed25519Signature flipped = sig;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(ed25519_verify_strict(kp.public_key, kMessage, flipped)) << "bit " << bit;
  }
  Ed25519PublicKey other_key = kp.public_key;
  other_key[3] ^= 0x10;
  EXPECT_FALSE(ed25519_verify_strict(other_key, kMessage, sig));
}

TEST(Ed25519VerifyStrict, RefusesANonCanonicalScalar) {
  const KeyPair kp = fixed_key_pair();
  Ed25519Signature sig = sign(kp, kMessage);
  // S + L satisfies the equation as well as S does; a verifier that reduces
  // S first would accept this second signature for the same message.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kGroupOrder[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519_verify_strict(kp.public_key, kMessage, sig));
}

TEST(Ed25519VerifyStrict, RefusesTheSmallOrderKeyThatSignsEveryMessage) {
  // With A the identity and R the identity, S = 0 satisfies [S]B = R + [k]A
  // for every message: a lax verifier accepts this one signature for anything.
  Ed25519Signature sig{};
  sig[0] = 1;
  for (std::string_view m : {kMessage, std::string_view(""), std::string_view("anything")})
    EXPECT_FALSE(ed25519_verify_strict(kIdentity, m, sig)) << m;
}

TEST(Ed25519VerifyStrict, RefusesAnIdentityR) {
  const KeyPair kp = fixed_key_pair();
  // S = 0 with R the identity holds for no real key.
  Ed25519Signature zero{};
  zero[0] = 1;
  EXPECT_FALSE(ed25519_verify_strict(kp.public_key, kMessage, zero));

  // S = k·a with R the identity satisfies the equation for the real key:
  // only the small-order test on R keeps it out.
  std::uint8_t h[64];
  crypto_hash_sha512(h, kp.seed, sizeof kp.seed);
  std::uint8_t a[32];
  std::memcpy(a, h, 32);
  a[0] &= 248;
  a[31] &= 127;
  a[31] |= 64;
  Ed25519Signature sig{};
  sig[0] = 1;
  const auto k = challenge(sig.data(), kp.public_key, kMessage);
  std::uint8_t a_reduced[64] = {};
  std::memcpy(a_reduced, a, 32);
  std::uint8_t a_mod_l[32];
  crypto_core_ed25519_scalar_reduce(a_mod_l, a_reduced);
  crypto_core_ed25519_scalar_mul(sig.data() + 32, k.data(), a_mod_l);

  std::uint8_t lhs[32], rhs[32];  // [S]B and [k]A
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(lhs, sig.data() + 32), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(rhs, k.data(), kp.public_key.data()), 0);
  ASSERT_EQ(std::memcmp(lhs, rhs, 32), 0) << "the vector must satisfy the equation";

  EXPECT_FALSE(ed25519_verify_strict(kp.public_key, kMessage, sig));
}

TEST(Ed25519IsCurvePoint, DecodesByTheCompressedFormRule) {
  // y little-endian in the low 255 bits, the sign of x in the top bit.
  auto y_of = [](std::uint8_t low, std::uint8_t top = 0) {
    Ed25519PublicKey key{};
    key[0] = low;
    key[31] = top;
    return key;
  };
  Ed25519PublicKey p{};  // 2^255 - 19
  p.fill(0xff);
  p[0] = 0xed;
  p[31] = 0x7f;
  Ed25519PublicKey p_minus_1 = p;  // y = -1: the point (0, -1) of order 2
  p_minus_1[0] = 0xec;
  Ed25519PublicKey p_minus_1_signed = p_minus_1;
  p_minus_1_signed[31] |= 0x80;

  struct Case {
    Ed25519PublicKey key;
    bool point;
    const char* why;
  };
  const Case cases[] = {
      {fixed_key_pair().public_key, true, "a real key"},
      {kIdentity, true, "the identity: of small order, still a point"},
      {p_minus_1, true, "(0, -1): of small order, still a point"},
      {y_of(3), true, "y = 3: x exists"},
      {y_of(3, 0x80), true, "y = 3 with the other x"},
      {y_of(2), false, "y = 2: (y^2 - 1)/(d y^2 + 1) is not a square"},
      {y_of(7), false, "y = 7: not a square either"},
      {p, false, "y = p is not below p"},
      {y_of(1, 0x80), false, "x = 0 with the sign bit set"},
      {p_minus_1_signed, false, "x = 0 with the sign bit set, y = -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ed25519_is_curve_point(c.key), c.point) << c.why;
}

}  // namespace
}  // namespace orvel

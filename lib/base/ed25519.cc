#include "lib/base/ed25519.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <cstdlib>
#include <memory>

namespace orvel {
namespace {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; the static makes it one call.
  static const int init = sodium_init();
  (void)init;
}

}  // namespace

bool ed25519_verify_strict(const Ed25519PublicKey& public_key, std::span<const std::uint8_t> message,
                           const Ed25519Signature& signature) {
  ensure_sodium();
  // libsodium 1.0.18 (built without ED25519_COMPAT) already refuses a
  // non-canonical S, a small-order or non-canonical key, a small-order R and
  // compares R as bytes; the unit tests pin each of those on known vectors so
  // a laxer build of the library cannot slip in unnoticed.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

bool ed25519_verify_strict(const Ed25519PublicKey& public_key, std::string_view message,
                           const Ed25519Signature& signature) {
  return ed25519_verify_strict(
      public_key,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
      signature);
}

namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() {
  Bn n(BN_new());
  if (!n) std::abort();  // out of memory
  return n;
}

Bn bn_dec(const char* text) {
  BIGNUM* n = nullptr;
  if (BN_dec2bn(&n, text) == 0) std::abort();
  return Bn(n);
}

}  // namespace

bool ed25519_is_curve_point(const Ed25519PublicKey& bytes) {
  // y is the little-endian number below the top bit; the top bit is the
  // sign of x.
  std::array<std::uint8_t, 32> y_bytes = bytes;
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) std::abort();
  // p = 2^255 - 19, d = -121665/121666 mod p.
  static const char* const kP =
      "57896044618658097711785492504343953926634992332820282019728792003956564819949";
  static const char* const kD =
      "37095705934669439343138083508754565189542113879843219016388785533085940283555";
  const Bn p = bn_dec(kP), d = bn_dec(kD);
  Bn y = bn();
  if (BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) == nullptr) std::abort();
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  Bn y2 = bn(), u = bn(), v = bn(), v_inv = bn(), x2 = bn(), e = bn(), r = bn();
  bool ok = BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) == 1 &&
            BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) == 1 &&
            // d is not a square, so d·y² + 1 is never 0 and has an inverse.
            BN_mod_inverse(v_inv.get(), v.get(), p.get(), ctx.get()) != nullptr &&
            BN_mod_mul(x2.get(), u.get(), v_inv.get(), p.get(), ctx.get()) == 1;
  if (!ok) std::abort();
  if (BN_is_zero(x2.get())) return !x_sign;  // x = 0 has no negative form
  // Euler's criterion: x² is a square exactly when x²^((p-1)/2) = 1.
  ok = BN_sub(e.get(), p.get(), BN_value_one()) == 1 && BN_rshift1(e.get(), e.get()) == 1 &&
       BN_mod_exp(r.get(), x2.get(), e.get(), p.get(), ctx.get()) == 1;
  if (!ok) std::abort();
  return BN_is_one(r.get());
}

}  // namespace orvel

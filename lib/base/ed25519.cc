#include "lib/base/ed25519.h"

#include <sodium.h>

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

}  // namespace orvel

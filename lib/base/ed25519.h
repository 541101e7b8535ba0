#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvel {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

/// Ed25519 verification in the strict form that a signed grant needs: the
/// scalar S must be below the group order, neither the key nor the point R may
/// be of small order, and the recomputed R must equal R byte for byte. Any of
/// those slack points would let a forger mint a second valid signature or a
/// signature valid for every message.
bool ed25519_verify_strict(const Ed25519PublicKey& public_key, std::span<const std::uint8_t> message,
                           const Ed25519Signature& signature);
bool ed25519_verify_strict(const Ed25519PublicKey& public_key, std::string_view message,
                           const Ed25519Signature& signature);

/// Whether the 32 bytes are the compressed form of a point of the curve, by
/// the decoding rule of RFC 8032 §5.1.3: y below p, (y² − 1)/(d·y² + 1) a
/// square, and no sign bit on x = 0. Points of small order pass: they are
/// points, and `ed25519_verify_strict` refuses them where it matters. Kept
/// apart from libsodium, whose own check also refuses small order and so
/// cannot tell an unusable key from a key that never verifies.
bool ed25519_is_curve_point(const Ed25519PublicKey& bytes);

}  // namespace orvel

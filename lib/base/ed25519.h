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

}  // namespace orvel

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Opaque here so that including this header does not pull OpenSSL's headers
// into every file that hashes something.
struct evp_md_ctx_st;

namespace orvel {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// The program's one SHA-256, over OpenSSL's EVP interface so that the CPU's
/// SHA instructions are used where present. Streamed: a file of any size is
/// fed in pieces and never held whole.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  /// The digest of everything fed so far; the hasher then starts afresh.
  Sha256Digest finish();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

Sha256Digest sha256(std::string_view bytes);

/// "sha256:" and the 64 lowercase hexadecimal digits of the digest of
/// `bytes`: how content hashes and policy hashes are written.
std::string sha256_prefixed(std::string_view bytes);
std::string sha256_prefixed(const Sha256Digest& digest);

}  // namespace orvel

#include "lib/base/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

#include "lib/base/hex.h"

namespace orvel {
namespace {

// Fetched once: an implicit fetch on every initialisation would search the
// provider tables for each of the many small hashes of a walk.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// The calls below fail only when memory runs out or OpenSSL has no SHA-256
// at all; neither leaves a digest worth returning.
void check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || sha256_md() == nullptr) std::abort();
  check(EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr));
}

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  std::swap(ctx_, other.ctx_);
  return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view bytes) { check(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size())); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  check(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_, out.data(), &len));
  check(EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr));
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_prefixed(const Sha256Digest& digest) { return "sha256:" + to_lower_hex(digest); }

std::string sha256_prefixed(std::string_view bytes) { return sha256_prefixed(sha256(bytes)); }

}  // namespace orvel

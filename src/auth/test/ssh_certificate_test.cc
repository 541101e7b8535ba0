// Telling which authority certified a key, with certificates made by the
// real `ssh-keygen`.

#include "src/auth/ssh_certificate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/base64.h"
#include "src/auth/test/git_cert_sandbox.h"

namespace orvel::testing {
namespace {

// The blob of a key or certificate line, edited by `edit` and written back.
std::string with_blob(const std::string& line, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  // The blob is the second space-separated field. When no space follows it, `end` is `npos` and
  // `substr` runs to the end of the line, so no trailing text is re-attached.
  const std::size_t start = line.find(' ') + 1;
  const std::size_t end = line.find(' ', start);
  // `value()` is taken unchecked, so the helper serves only lines whose second field decodes as
  // strict Base64.
  std::vector<std::uint8_t> blob = decode_base64_strict(line.substr(start, end - start)).value();
  edit(blob);
  return line.substr(0, start) + encode_base64(blob) + (end == std::string::npos ? "" : line.substr(end));
}

// Uses `with_blob` with an edit that copies the decoded bytes out and discards the rewritten line.
// The raw bytes are the form the expected authorities take in the cases below.
std::string blob_of(const std::string& line) {
  std::string blob;
  (void)with_blob(line, [&](std::vector<std::uint8_t>& bytes) { blob.assign(bytes.begin(), bytes.end()); });
  return blob;
}

TEST(CertificateAuthorityFor, NamesTheAuthorityOnlyForACertificateOfTheKey) {
  Sandbox sandbox;
  const TestAuthority host(sandbox.root() / "host"), users(sandbox.root() / "users");
  const TestAuthority key_holder(sandbox.root() / "key"), other_holder(sandbox.root() / "other");
  const std::string key = key_holder.public_key(), other = other_holder.public_key();
  // Without the second argument, `sign` makes the certificate the first cases accept. `sign(key,
  // true)` makes a host certificate, which must yield no authority.
  const std::string cert = host.sign(key);

  // Each case pairs certificate text with a public-key line. The expected result is the signing
  // authority's key blob, or `nullopt` wherever the certificate is not exactly one well-formed
  // user certificate for that key.
  struct Case {
    const char* what;
    std::string certificate, public_key;
    std::optional<std::string> authority;
  } cases[] = {
      {"the host's certificate for the key", cert, key, blob_of(host.public_key())},
      {"another of the host's, for the same key", host.sign(key), key, blob_of(host.public_key())},
      {"the user's authority's", users.sign(key), key, blob_of(users.public_key())},
      {"with surrounding white space and comments", "\n  " + cert + "  \n", key + " a comment\n",
       blob_of(host.public_key())},
      {"for another key", cert, other, std::nullopt},
      {"a host certificate", host.sign(key, true), key, std::nullopt},
      {"the key in place of a certificate", key, key, std::nullopt},
      {"a certificate in place of the key", cert, cert, std::nullopt},
      {"a byte more at the end", with_blob(cert, [](auto& b) { b.push_back(0); }), key, std::nullopt},
      {"a byte less at the end", with_blob(cert, [](auto& b) { b.pop_back(); }), key, std::nullopt},
      {"the key's bytes changed", with_blob(cert, [](auto& b) { b[80] ^= 1; }), key, std::nullopt},
      {"another type named", "ssh-rsa-cert-v01@openssh.com" + cert.substr(cert.find(' ')), key, std::nullopt},
      {"two lines", cert + "\n" + cert, key, std::nullopt},
      {"not Base64", "ssh-ed25519-cert-v01@openssh.com AAAA!", key, std::nullopt},
      {"empty", "", key, std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's description, since one loop checks every case.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(certificate_authority_for(c.certificate, c.public_key), c.authority);
  }
}

}  // namespace
}  // namespace orvel::testing

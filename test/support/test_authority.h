#pragma once

#include <string>

/// A certificate authority made afresh for one test, so that TLS can be
/// exercised on loopback without any key ever being stored. Everything is
/// PEM text in memory.
namespace orvel::testing {

struct ServerCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TestAuthority {
 public:
  /// A new self-signed root with its own key.
  TestAuthority();

  /// The root's certificate, to be trusted by the client under test.
  const std::string& root_pem() const { return root_pem_; }

  /// A server certificate signed by this root, naming `subject_alt_name`
  /// in OpenSSL's form ("IP:127.0.0.1", "DNS:tamsy.example").
  ServerCertificate issue(const std::string& subject_alt_name) const;

 private:
  std::string root_pem_;
  std::string root_key_pem_;
};

}  // namespace orvel::testing

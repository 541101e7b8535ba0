/*
 * Builds an in-memory certificate authority for tests and issues server certificates signed by it.
 * The constructor generates a P-256 root key, makes a self-signed CA certificate with it, and
 * keeps both only as PEM strings. Each issue call parses those strings back, generates a fresh
 * key, builds a leaf certificate for the given subject alternative name, and signs it with the
 * root key. Any checked OpenSSL failure becomes a runtime_error naming the step, and Owned frees
 * every OpenSSL object.
 */
#include "test/support/test_authority.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orvel::testing {
namespace {

// There is one overload per OpenSSL type, so each Owned<T> frees its object with the matching free
// function.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

void require_ok(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

Owned<EVP_PKEY> new_key() {
  // EVP_EC_gen returns null on failure, and that is turned into a throw just below.
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  require_ok(key != nullptr, "generate key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both issuer and subject are set so that the "hash" and "keyid" key-identifier values can be
  // computed from the certificates' keys.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // X509_add_ext stores a copy, so this extension is freed when the function returns.
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  require_ok(ext != nullptr, "make extension");
  require_ok(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

/// A certificate for `key`, valid from an hour ago for a day.
Owned<X509> new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Owned<X509> cert(X509_new());
  require_ok(cert != nullptr, "new certificate");
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The window runs from 3600 seconds before now to 86400 seconds after, so small clock
  // differences between processes do not reject the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  require_ok(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  char* data = nullptr;
  // The data pointer points into the BIO's own buffer, so the bytes are copied into the string
  // before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted, with no cipher and no passphrase.
  require_ok(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Owned<EVP_PKEY> read_key(const std::string& pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  require_ok(key != nullptr, "read key");
  return key;
}

Owned<X509> read_certificate(const std::string& pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  require_ok(cert != nullptr, "read certificate");
  return cert;
}

}  // namespace

TestAuthority::TestAuthority() {
  Owned<EVP_PKEY> key = new_key();
  Owned<X509> root = new_certificate(key.get(), "orvel test root", 1);
  // Setting the issuer name equal to the subject name makes the root self-issued.
  X509_set_issuer_name(root.get(), X509_get_subject_name(root.get()));
  add_extension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(root.get(), root.get(), NID_subject_key_identifier, "hash");
  require_ok(X509_sign(root.get(), key.get(), EVP_sha256()) > 0, "sign root");
  root_pem_ = pem_of(root.get());
  root_key_pem_ = pem_of(key.get());
}

// The root is re-read from PEM on every call, so this const method keeps no OpenSSL objects
// between calls.
ServerCertificate TestAuthority::issue(const std::string& subject_alt_name) const {
  Owned<X509> root = read_certificate(root_pem_);
  Owned<EVP_PKEY> root_key = read_key(root_key_pem_);
  Owned<EVP_PKEY> key = new_key();
  Owned<X509> cert = new_certificate(key.get(), "orvel test server", 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(root.get()));
  add_extension(cert.get(), root.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), root.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), root.get(), NID_authority_key_identifier, "keyid");
  add_extension(cert.get(), root.get(), NID_subject_alt_name, subject_alt_name.c_str());
  // Because it is signed with the root key, a client that trusts root_pem_ can verify this
  // certificate.
  require_ok(X509_sign(cert.get(), root_key.get(), EVP_sha256()) > 0, "sign server certificate");
  return ServerCertificate{pem_of(cert.get()), pem_of(key.get())};
}

}  // namespace orvel::testing

#include "src/auth/ssh_certificate.h"

#include <cstdint>
#include <vector>

#include "lib/base/base64.h"

namespace orvel {

namespace {

// OpenSSH's wire form: big-endian integers and strings prefixed by their
// 32-bit length. Hand-read because no library that Debian ships exposes a
// certificate's signing key, and the form is a dozen fields.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::uint64_t> uint(std::size_t width) {
    if (rest_.size() < width) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(rest_[i]);
    rest_.remove_prefix(width);
    return value;
  }

  std::optional<std::string_view> string() {
    const std::optional<std::uint64_t> size = uint(4);
    if (!size || *size > rest_.size()) return std::nullopt;
    const std::string_view value = rest_.substr(0, *size);
    rest_.remove_prefix(*size);
    return value;
  }

  /// Takes `bytes` when the input goes on with exactly them.
  bool expect(std::string_view bytes) {
    if (!rest_.starts_with(bytes)) return false;
    rest_.remove_prefix(bytes.size());
    return true;
  }

  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

constexpr std::uint64_t kUserCertificate = 1;
constexpr std::string_view kOpenSshSuffix = "@openssh.com";
constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";

// "<type> <base64>[ <comment>]" on one line, surrounding white space aside:
// the type and the decoded blob, whose first field must repeat the type.
std::optional<std::string> key_line_blob(std::string_view line, std::string& type) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!line.empty() && white(line.front())) line.remove_prefix(1);
  while (!line.empty() && white(line.back())) line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  const std::size_t type_end = line.find_first_of(" \t");
  if (type_end == std::string_view::npos) return std::nullopt;
  type = std::string(line.substr(0, type_end));
  std::string_view encoded = line.substr(type_end);
  while (!encoded.empty() && white(encoded.front())) encoded.remove_prefix(1);
  encoded = encoded.substr(0, encoded.find_first_of(" \t"));
  const std::optional<std::vector<std::uint8_t>> decoded = decode_base64_strict(encoded);
  if (!decoded) return std::nullopt;
  std::string blob(decoded->begin(), decoded->end());
  WireReader fields(blob);
  if (fields.string() != std::optional<std::string_view>(type)) return std::nullopt;
  return blob;
}

// "ssh-ed25519" certifies as "ssh-ed25519-cert-v01@openssh.com",
// "sk-ssh-ed25519@openssh.com" as "sk-ssh-ed25519-cert-v01@openssh.com".
std::string certificate_type_of(std::string_view key_type) {
  if (key_type.ends_with(kOpenSshSuffix)) key_type.remove_suffix(kOpenSshSuffix.size());
  return std::string(key_type) + std::string(kCertificateSuffix);
}

}  // namespace

std::optional<std::string> certificate_authority_for(std::string_view certificate, std::string_view public_key) {
  std::string key_type, certificate_type;
  const std::optional<std::string> key_blob = key_line_blob(public_key, key_type);
  const std::optional<std::string> certificate_blob = key_line_blob(certificate, certificate_type);
  if (!key_blob || !certificate_blob || certificate_type != certificate_type_of(key_type)) return std::nullopt;

  // The key's own fields follow the type in both, the nonce between them in
  // the certificate: whatever their number, they are the same bytes.
  const std::string_view key_fields = std::string_view(*key_blob).substr(4 + key_type.size());
  WireReader cert(*certificate_blob);
  if (key_fields.empty() || !cert.string() || !cert.string() || !cert.expect(key_fields)) return std::nullopt;
  const std::optional<std::uint64_t> serial = cert.uint(8);
  const std::optional<std::uint64_t> kind = cert.uint(4);
  if (!serial || kind != kUserCertificate) return std::nullopt;
  // Key id, principals, validity, critical options, extensions, reserved.
  if (!cert.string() || !cert.string() || !cert.uint(8) || !cert.uint(8) || !cert.string() || !cert.string() ||
      !cert.string())
    return std::nullopt;
  const std::optional<std::string_view> authority = cert.string();
  if (!authority || authority->empty() || !cert.string() || !cert.done()) return std::nullopt;
  return std::string(*authority);
}

}  // namespace orvel

// A certificate line and a public key line (separated by a NUL byte), as a
// key folder may hold them: reading them must never crash, and an answer
// must not depend on the comments the lines carry.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/auth/ssh_certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\0');
  const std::string_view certificate = text.substr(0, split);
  const std::string_view public_key = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

  const std::optional<std::string> authority = orvel::certificate_authority_for(certificate, public_key);
  if (authority && authority->empty()) std::abort();
  // One line each, as a file holds it: a comment after it changes nothing.
  const auto one_line = [](std::string_view line) { return line.find_first_of("\r\n") == std::string_view::npos; };
  if (!one_line(certificate) || !one_line(public_key)) return 0;
  const std::string commented_certificate = std::string(certificate) + " a comment\n";
  const std::string commented_key = std::string(public_key) + "\tanother";
  if (authority && orvel::certificate_authority_for(commented_certificate, commented_key) != authority) std::abort();
  return 0;
}

// The program's built-in root certificates as its TLS tests build it: the PEM
// file that ORVEL_TEST_TRUST_ROOTS names, read at start. Linked ahead of the
// service client's archive, this takes the place of the roots compiled in,
// so that nothing else differs from the real program.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "src/client/root_certificates.h"

namespace orvel::http {
namespace {

std::string read_roots() {
  const char* path = std::getenv("ORVEL_TEST_TRUST_ROOTS");
  if (path == nullptr) return {};
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::string roots = read_roots();

}  // namespace

const std::string_view kRootCertificates = roots;

}  // namespace orvel::http

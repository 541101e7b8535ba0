#pragma once

#include <string_view>

namespace orvel::http {

/// The public root certificates (PEM) that TLS connections trust, taken
/// from the build machine's CA bundle when the program is built, so that a
/// connection never depends on what the user's system happens to trust.
extern const std::string_view kRootCertificates;

}  // namespace orvel::http

#pragma once

// Telling a certificate that `auth git-cert` wrote for a key from one that
// someone else put beside it: the user's own certificate authority may have
// certified the very same key, and ssh loads that file for the key
// everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

/// The key of the authority that signed `certificate` (an OpenSSH user
/// certificate line, "<type>-cert-v01@openssh.com <base64> [comment]"),
/// when it certifies `public_key` (a public key line as in a ".pub" file):
/// the authority's public key blob, to compare with another certificate's.
/// Nothing when either text is not what it should be, the certificate is
/// for another key or is not a user certificate, or its fields do not read
/// to the end exactly.
std::optional<std::string> certificate_authority_for(std::string_view certificate, std::string_view public_key);

}  // namespace orvel

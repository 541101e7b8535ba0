#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "lib/base/json/record.h"
#include "src/client/api_client.h"

namespace orvel {

/// An SSH certificate the auth host issued for a public key.
struct IssuedGitCert {
  std::string certificate;
  /// The expiry as the service states it.
  std::int64_t expires_at = 0;
};

const json::RecordDescriptor<IssuedGitCert>& json_record(std::type_identity<IssuedGitCert>);

/// Asks the auth host to certify `public_key` at `path` (the user's or a
/// persona's machine-cert path). Only a 200 reply is a certificate.
boost::asio::awaitable<Result<IssuedGitCert>> request_git_cert(const ApiClient& client, RequestPath path,
                                                               std::string public_key);

}  // namespace orvel

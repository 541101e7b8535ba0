#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/config/credential_store.h"

namespace orvel {

/// The auth host's reply to a renewal: a successor machine token. Every key
/// is required, so a reply that lacks one is refused rather than stored half.
struct MintedApiToken {
  std::string id;
  std::string token;
  std::string token_prefix;
  /// Seconds since the Unix epoch.
  std::int64_t expires_at = 0;
};

namespace json {
template <class T>
class RecordDescriptor;
}
const json::RecordDescriptor<MintedApiToken>& json_record(std::type_identity<MintedApiToken>);

/// Mints a successor of the user's `current_token` at the auth host `auth_base_url`.
boost::asio::awaitable<Result<MintedApiToken>> renew_user_token(std::string auth_base_url,
                                                                std::string current_token);

/// How a refused renewal is worded, from its status and body text.
Error token_renewal_error(std::uint16_t status, std::string_view body);

/// Replaces the user's stored credential with `minted`, which came from
/// `auth_base_url`; the old refresh token is not carried over.
Result<CredentialBackend> store_renewed_credential(std::string_view auth_base_url,
                                                   const MintedApiToken& minted);

}  // namespace orvel

#pragma once

// Renewing the user's own token: `auth renew`, the Git credential helper and
// `persona ensure` each keep the user signed in this way.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/config/credential_store.h"

namespace orvel {

/// The auth host's reply to a user-token renewal: a new machine token.
struct MintedApiToken {
  std::string id;
  std::string token;
  std::string token_prefix;
  std::int64_t expires_at = 0;
};

/// Mints a successor of `current_token` at `base` (sliding renewal). The
/// minted token is checked where it would be stored (`check_token`).
boost::asio::awaitable<Result<MintedApiToken>> renew_user_token(std::string base,
                                                                std::string current_token);

/// The wording of a refused renewal, from its status and body text.
Error token_renewal_error(std::uint16_t status, std::string_view body);

/// Replaces the user's stored credential with the minted token.
Result<CredentialBackend> store_renewed_credential(std::string_view base,
                                                   const MintedApiToken& minted);

}  // namespace orvel

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "src/config/credential.h"
#include "src/config/credential_store.h"
#include "src/program/output.h"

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

/// Replaces the stored credential of the user (no persona) or of
/// `acting_persona` with a freshly minted successor and returns its token.
/// A persona is first asked who it is, so that a credential stored under one
/// slug never renews another persona's token.
boost::asio::awaitable<Result<std::string>> renew_git_credential(
    std::optional<std::string> acting_persona, Credential credential);

/// The persona id in an `internal/whoami` reply, when the reply says the
/// token acts as exactly persona `slug`; `base_url` names the service in
/// the refusal.
Result<std::string> check_whoami_persona(const nlohmann::ordered_json& reply, std::string_view slug,
                                         std::string_view base_url);

}  // namespace orvel

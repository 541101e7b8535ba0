#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "src/config/credential.h"
#include "src/program/output.h"

namespace orvel {

/// Replaces the stored credential of the user (no persona) or of
/// `acting_persona` with a freshly minted successor and returns its token.
/// A persona is first asked who it is, so that a credential stored under one
/// slug never renews another persona's token. `credential` is what was read
/// before the store's locks; what is asked, renewed or answered is decided
/// from what is stored under them.
boost::asio::awaitable<Result<std::string>> renew_git_credential(
    std::optional<std::string> acting_persona, Credential credential);

/// The persona id in an `internal/whoami` reply, when the reply says the
/// token acts as exactly persona `slug`; `base_url` names the service in
/// the refusal.
Result<std::string> check_whoami_persona(const nlohmann::ordered_json& reply, std::string_view slug,
                                         std::string_view base_url);

}  // namespace orvel

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/config/credential.h"
#include "src/persona/command.h"
#include "src/persona_tokens/mint.h"
#include "src/persona_tokens/persona_ref.h"
#include "src/sys/env.h"

namespace orvel {

/// The persona `persona ensure` makes ready.
using EnsuredPersona = PersonaRef;

/// What every step of one `persona ensure` run after the lock reads.
struct EnsureContext {
  std::string auth_base_url;
  /// Sends with the parent credential: the user's token.
  ApiClient client;
  cli::PersonaEnsureArgs args;
};

/// The token part of a `persona ensure` outcome.
struct EnsuredToken {
  std::optional<std::string> id;
  std::optional<std::string> prefix;
  std::string token;
  /// "minted", "self_renewed" or "reused".
  const char* action = "reused";
  /// Seconds since the Unix epoch; 0 when unknown.
  std::uint64_t expires_at = 0;
};

EnsuredToken ensured_token_summary(const char* action, const Credential& credential);

/// Whether a token expiring at `expires_at` (0: unknown) is due for renewal
/// at `now`: its expiry is unknown, it expires within `renew_within_days`,
/// or that window is too wide to count.
bool renewal_due(std::uint64_t expires_at, std::uint64_t now, std::uint64_t renew_within_days);

/// The label of a token minted on this machine: the trimmed `--label`, else
/// "<slug>@<host>" with the host name cut to its first label and to
/// characters a label may hold, else the slug alone. The host name is
/// ORVEL_TEST_HOSTNAME when set, else what `hostname` prints.
std::string token_label_from_hostname(const std::optional<std::string>& label, std::string_view slug,
                                      const EnvPort& env);

/// Mints a token for `persona` with the parent credential, labelled for this
/// machine.
boost::asio::awaitable<Result<MintedPersonaToken>> mint_persona_token_as_parent(
    const EnsureContext& context, PersonaRef persona);

}  // namespace orvel

#pragma once

// Minting and storing a persona's machine tokens: what `persona ensure` does
// with the user's credential and the Git credential helper does with the
// persona's own.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/config/credential.h"
#include "src/config/credential_store.h"
#include "src/persona_tokens/persona_ref.h"

namespace orvel {

/// A machine token as the auth host mints it for a persona. The token is a
/// live secret from the moment it exists: it is either stored or revoked.
struct MintedPersonaToken {
  std::string token;
  /// Empty when the reply named none.
  std::string id;
  std::string token_prefix;
  /// Seconds since the Unix epoch; 0 when unknown. Never negative.
  std::int64_t expires_at = 0;
};

/// The body of a mint request: `ttl_days` then `label`, each only when given.
nlohmann::ordered_json machine_token_body(std::optional<std::int64_t> ttl_days,
                                          std::optional<std::string> label);

/// Reads the minted token out of a 200 reply.
Result<MintedPersonaToken> parse_minted_token(const nlohmann::ordered_json& body);

/// How to withdraw a token minted for persona `slug` that this machine
/// does not hold: by its id (`token_id`), or, when that is blank, found
/// among the persona's tokens.
std::string revoke_hint(const std::string& token_id, const std::string& slug);

/// Asks the auth host, with `client`'s token, for a new machine token for
/// persona `persona_id`. Any status but 200 is "<context> failed".
boost::asio::awaitable<Result<MintedPersonaToken>> post_persona_machine_token(
    ApiClient client, std::string persona_id, nlohmann::ordered_json body,
    std::string context);

/// `post_persona_machine_token` for `persona`, where a mint the auth host
/// took with a reply that could not be read fails with what that leaves:
/// `lost` (what became of the tokens, ending "; ") and how to find and
/// revoke the new one.
boost::asio::awaitable<Result<MintedPersonaToken>> mint_persona_token(ApiClient client, PersonaRef persona,
                                                                      nlohmann::ordered_json body,
                                                                      std::string context, std::string lost);

/// The persona mints its own successor with its current token, so that
/// renewal needs neither the user's credential nor a browser.
boost::asio::awaitable<Result<MintedPersonaToken>> self_renew_persona_token(
    std::optional<std::int64_t> ttl_days, PersonaRef persona, Credential current);

/// Stores `minted` as the persona's credential and returns what now stands
/// for the persona (a newer token another process stored meanwhile wins).
/// A token that is stored nowhere is revoked at `auth_base_url`, the auth
/// host in force, so that nothing live is left behind that no one knows
/// of; when even that fails the error names the host where it is still
/// live. A token left stored by a store that failed half-way is kept.
/// `held`, when given, is the store's locks, taken before the mint.
boost::asio::awaitable<Result<Credential>> store_persona_token_or_revoke(
    MintedPersonaToken minted, std::string slug, std::string auth_base_url,
    std::optional<Credential> previous, bool no_store, const HeldCredentialStore* held = nullptr);

/// What stands for the persona once `mint_and_keep` is done.
struct KeptPersonaToken {
  Credential credential;
  /// Another run stored a successor of the previous credential while this
  /// one waited for the store's locks: `credential` is that successor, and
  /// nothing was minted.
  bool by_another_run = false;
};

/// Sends `mint` (not yet awaited) and keeps what it gives as
/// `store_persona_token_or_revoke` does, as one step that a signal does not
/// split: the store's locks are taken before the request is sent (unless
/// `no_store`, or `held` by the caller, which built `mint` from what it read
/// under them), and a signal meanwhile lets the step finish, then ends the
/// run saying what was minted and where it is (`FinishOnSignal`). Under the
/// locks the persona's credential is read again: when another run has
/// replaced `previous` with a token that can still be used, that token is
/// kept and `mint` is never sent.
boost::asio::awaitable<Result<KeptPersonaToken>> mint_and_keep(boost::asio::awaitable<Result<MintedPersonaToken>> mint,
                                                        std::string slug, std::string auth_base_url,
                                                        std::optional<Credential> previous, bool no_store,
                                                        std::optional<HeldCredentialStore> held = std::nullopt);

}  // namespace orvel

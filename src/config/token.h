#pragma once

#include <optional>
#include <string>

#include "lib/base/error.h"
#include "src/config/credential.h"
#include "src/config/credential_store.h"

namespace orvel {

/// `ORVEL_TOKEN` exactly as set (not trimmed: blanks are a token); none when
/// unset or empty. Fails when the value is not UTF-8.
Result<std::optional<std::string>> env_token();

/// The stored credential of the user (no slug) or of a persona, read under
/// the store's locks when `held` is given. A non-blank plaintext `token` in
/// the configuration file is refused first, whatever the slug; a gap or a
/// blank stored token becomes the error the user reads.
Result<Credential> resolve_stored_credential(PersonaSlug persona, const HeldCredentialStore* held = nullptr);

/// The bearer token a command sends, and the stored credential it came from
/// (none when it came from the environment).
struct ResolvedToken {
  std::string token;
  std::optional<Credential> credential;
};

/// `ORVEL_TOKEN` when set, else the stored credential of `persona` (or of the
/// user), read under `held` when given. The environment's token is used
/// without reading the configuration file, so a plaintext token there is not
/// refused in that case.
Result<ResolvedToken> resolve_token(PersonaSlug persona, const HeldCredentialStore* held = nullptr);

/// The token a run sends from here on, once it has waited for (or taken) a
/// lock another run may have held while it renewed or removed the
/// credential: `resolve_token` read again under the store's locks, taken
/// here for the reading unless `held`. The environment's token stays as
/// set; a credential removed meanwhile is "not authenticated; run `orvel
/// auth login`" (or the persona's own words), whatever was read before.
Result<std::string> token_stored_now(PersonaSlug persona, const HeldCredentialStore* held = nullptr);

}  // namespace orvel

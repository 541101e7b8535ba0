/*
 * Decides which bearer token a command sends: `ORVEL_TOKEN` first, else the stored credential of
 * the user or of a persona, refused while the config file holds a non-blank plaintext token.
 * `token_stored_now` runs the same choice under the credential store's locks, taking them itself
 * when the caller holds none, so that it reads what is stored at that moment.
 */
#include "src/config/token.h"

#include <optional>
#include <utility>
#include <variant>

#include "lib/base/utf8.h"
#include "src/config/config_dir.h"
#include "src/config/stored_config.h"
#include "src/sys/env.h"

namespace orvel {

Result<std::optional<std::string>> env_token() {
  // An empty value is treated the same as an unset one.
  std::optional<std::string> value = os_env().var_non_empty("ORVEL_TOKEN");
  if (!value) return std::optional<std::string>();
  if (!is_valid_utf8(*value)) {
    return Error("ORVEL_TOKEN is set but is not valid UTF-8; unset it or set the token it should carry");
  }
  return value;
}

Result<Credential> resolve_stored_credential(PersonaSlug persona, const HeldCredentialStore* held) {
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, config_path());
  ORVEL_ASSIGN_OR_RETURN(StoredConfig config, load_stored_config(path));
  // Checked before the store is read, so it fails even when a credential is stored or the persona
  // has none.
  if (config.token && !trim_white_space(*config.token).empty()) {
    return Error(
        "refusing plaintext token in Orvel config; use `orvel auth set --stdin` to store it in the OS "
        "credential store");
  }
  ORVEL_ASSIGN_OR_RETURN(auto loaded, held ? held->load(persona) : load_credential(persona));
  if (auto* gap = std::get_if<CredentialGap>(&loaded)) {
    return Error(missing_credential_error(*gap, persona));
  }
  Credential credential = std::get<Credential>(std::move(loaded));
  // A blank stored token gets the same words as a missing credential.
  if (trim_white_space(credential.access_token).empty()) {
    return Error(missing_credential_error(CredentialGap::Missing, persona));
  }
  return credential;
}

Result<ResolvedToken> resolve_token(PersonaSlug persona, const HeldCredentialStore* held) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> from_env, env_token());
  if (from_env) return ResolvedToken{std::move(*from_env), std::nullopt};
  ORVEL_ASSIGN_OR_RETURN(Credential credential, resolve_stored_credential(persona, held));
  // Copied before the credential is moved into the result.
  std::string token = credential.access_token;
  return ResolvedToken{std::move(token), std::move(credential)};
}

Result<std::string> token_stored_now(PersonaSlug persona, const HeldCredentialStore* held) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> from_env, env_token());
  // The environment's token is returned without taking any lock.
  if (from_env) return std::move(*from_env);
  // Holds the locks only when the caller passed none; they live until this function returns, after
  // `resolve_token` has read under them.
  std::optional<HeldCredentialStore> taken;
  if (held == nullptr) {
    ORVEL_ASSIGN_OR_RETURN(HeldCredentialStore locks, HeldCredentialStore::take());
    held = &taken.emplace(std::move(locks));
  }
  ORVEL_ASSIGN_OR_RETURN(ResolvedToken resolved, resolve_token(persona, held));
  return std::move(resolved.token);
}

}  // namespace orvel

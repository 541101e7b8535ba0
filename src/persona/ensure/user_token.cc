/*
 * Renews the user's own stored token when it falls inside the renewal window, and returns a note
 * for the run to show. The steps are: load the stored credential, keep only a plain Credential,
 * check renewal_due, then renew and store. Each outcome is mapped to a note, or to no note at all.
 * After a renewal the context's client is switched to the new token unless ORVEL_TOKEN is in use.
 */
#include "src/persona/ensure/user_token.h"

#include <utility>
#include <variant>

#include "src/config/credential.h"
#include "src/config/credential_store.h"
#include "src/config/token.h"
#include "src/sign_in/user_token.h"

namespace orvel {

boost::asio::awaitable<Result<std::optional<std::string>>> renew_user_token_if_due(EnsureContext& context,
                                                                                    std::string done) {
  using Note = std::optional<std::string>;
  // A credential that cannot be loaded is treated like none stored. The result is no note, not an
  // error.
  Result<LoadedCredential> loaded = load_credential(std::nullopt);
  if (!loaded) co_return Note();
  // Any other kind of loaded credential is left alone.
  const auto* user = std::get_if<Credential>(&*loaded);
  if (user == nullptr) co_return Note();
  if (!renewal_due(user->access_expires_at, unix_now(), context.args.renew_within_days)) co_return Note();
  UserTokenRenewal renewal = co_await renew_and_store_user_token(
      context.auth_base_url, user->access_token, Error("the renewed user token is blank"));
  // A stop at Ctrl-C is the only outcome that fails the run. Its error is prefixed with what
  // `done` says was already finished.
  if (!renewal.renewed && renewal.renewed.error().stopped_at_ctrl_c())
    co_return std::move(renewal.renewed).error().context(done + "; the user token was not renewed");
  // Any other renewal failure only defers the renewal. The run goes on with the old token.
  if (!renewal.renewed) co_return Note("user-token renewal deferred: " + renewal.renewed.error().message());
  // The token was renewed but not saved. The note reports this, and the client is not switched.
  if (!*renewal.stored) co_return Note("user-token renewal store failed: " + renewal.stored->error().message());
  // The token renewed is refused from now on by a host that ends a token
  // when it is renewed; the environment's token is another identity's.
  if (Result<std::optional<std::string>> from_env = env_token(); from_env && !*from_env)
    context.client.set_token(renewal.renewed->token);
  // A token renewed by another run still switches the client above, but it yields no note here.
  if (renewal.by_another_run) co_return Note();
  co_return Note("user credential renewed");
}

}  // namespace orvel

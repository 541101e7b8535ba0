#include "src/persona/ensure/user_token.h"

#include <utility>
#include <variant>

#include "src/config/credential.h"
#include "src/config/credential_store.h"
#include "src/sign_in/user_token.h"

namespace orvel {

boost::asio::awaitable<std::optional<std::string>> renew_user_token_if_due(const EnsureContext& context) {
  Result<LoadedCredential> loaded = load_credential(std::nullopt);
  if (!loaded) co_return std::nullopt;
  const auto* user = std::get_if<Credential>(&*loaded);
  if (user == nullptr) co_return std::nullopt;
  if (!renewal_due(user->access_expires_at, unix_now(), context.args.renew_within_days)) {
    co_return std::nullopt;
  }
  UserTokenRenewal renewal = co_await renew_and_store_user_token(
      context.auth_base_url, user->access_token, Error("the renewed user token is blank"));
  if (!renewal.renewed) co_return "user-token renewal deferred: " + renewal.renewed.error().message();
  if (!*renewal.stored) co_return "user-token renewal store failed: " + renewal.stored->error().message();
  co_return std::string("user credential renewed");
}

}  // namespace orvel

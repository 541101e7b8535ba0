#include "src/auth/git_credential/renewal.h"

#include <memory>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/utf8.h"
#include "src/auth/browser_auth.h"
#include "src/auth/git_credential/git_credential.h"
#include "src/client/api_client.h"
#include "src/client/http.h"
#include "src/config/base_url.h"
#include "src/config/credential_store.h"
#include "src/persona_tokens/mint.h"
#include "src/sign_in/user_token.h"

namespace orvel {

namespace {

std::optional<std::string> trimmed_string(const nlohmann::ordered_json& object, const char* key) {
  const std::string* text = json::string_member(object, key);
  if (!text) return std::nullopt;
  return std::string(trim_white_space(*text));
}

Error blank_credential_error(std::string_view auth_base_url) {
  return Error(http::shown_address(auth_base_url) + " returned a blank credential; nothing was answered");
}

boost::asio::awaitable<Result<std::string>> renew_user(std::string auth_base_url, Credential credential) {
  const std::string context = "renew the stored credential at " + http::shown_address(auth_base_url);
  // A blank token would be stored and then handed to Git as a password that
  // can never work; it is refused while the old credential is still in place.
  UserTokenRenewal renewal =
      co_await renew_and_store_user_token(auth_base_url, credential.access_token, blank_credential_error(auth_base_url));
  // An accepted renewal whose reply was not read says so first, with the
  // address it went to.
  if (!renewal.renewed && renewal.accepted_unread) co_return std::move(renewal.renewed).error();
  if (!renewal.renewed) co_return std::move(renewal.renewed).error().context(context);
  if (!*renewal.stored) {
    if (trim_white_space(renewal.renewed->token).empty()) co_return std::move(*renewal.stored).error();
    co_return std::move(*renewal.stored).error().context("store the renewed credential");
  }
  co_return std::move(renewal.renewed->token);
}

// The persona id that the token acts as, when it is exactly persona `slug`.
boost::asio::awaitable<Result<std::string>> ask_persona_id(ApiClient client, std::string base_url,
                                                           std::string slug) {
  const std::string context =
      "ask " + http::shown_address(base_url) + " which persona " + slug + " is, to renew its credential";
  // g++ 12: see lib/base/async/COROUTINES.md, rule 1.
  RequestPath whoami_path = {"internal", "whoami"};
  Result<ApiResponse> whoami = co_await client.get(std::move(whoami_path));
  if (!whoami) co_return std::move(whoami).error().context(context);
  if (whoami->status != 200) co_return api_status_error(whoami->status, whoami->body).context(context);
  co_return check_whoami_persona(whoami->body, slug, base_url);
}

// What a persona's renewal holds from the store's locks until its successor
// is stored: the credential read under them, and the locks themselves.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct PersonaRenewal {
  std::string base_url;
  std::string auth_base_url;
  std::string slug;
  Credential credential;
  HeldCredentialStore held;
};

boost::asio::awaitable<Result<std::string>> self_renew(std::string persona_id,
                                                       std::unique_ptr<PersonaRenewal> renewal) {
  const std::string context =
      "renew the credential for persona " + renewal->slug + " at " + http::shown_address(renewal->auth_base_url);
  auto minting = self_renew_persona_token(std::nullopt, PersonaRef{std::move(persona_id), renewal->slug},
                                          renewal->credential);
  auto keeping = mint_and_keep(std::move(minting), renewal->slug, renewal->auth_base_url, renewal->credential, false,
                               std::move(renewal->held));
  Result<KeptPersonaToken> stored = co_await std::move(keeping);
  if (!stored) co_return std::move(stored).error().context(context);
  co_return std::move(stored->credential.access_token);
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Result<std::string>> ask_and_renew_persona(ApiClient client,
                                                                  std::unique_ptr<PersonaRenewal> renewal) {
  auto asking = ask_persona_id(std::move(client), renewal->base_url, renewal->slug);
  Result<std::string> persona_id = co_await std::move(asking);
  if (!persona_id) co_return persona_id;
  auto renewing = self_renew(std::move(*persona_id), std::move(renewal));
  co_return co_await std::move(renewing);
}

// Asked and renewed with the credential stored under the store's locks,
// held until the successor is stored: another Git command that renewed it
// while this one waited has ended the token read before, and its successor
// is answered as it is.
boost::asio::awaitable<Result<std::string>> renew_persona(std::string auth_base_url, std::string slug) {
  using Answer = Result<std::string>;
  Result<std::string> base_url = resolve_base_url();
  if (!base_url) return async::ready(std::move(base_url));
  Result<HeldCredentialStore> held = HeldCredentialStore::take();
  if (!held) return async::ready(Answer(std::move(held).error()));
  Result<LoadedCredential> stored = held->load(slug);
  if (!stored) return async::ready(Answer(std::move(stored).error()));
  if (const auto* gap = std::get_if<CredentialGap>(&*stored))
    return async::ready(Answer(Error(missing_credential_error(*gap, slug))));
  Credential credential = std::get<Credential>(std::move(*stored));
  switch (decide_stored_credential(credential, unix_now())) {
    case StoredCredentialAction::kAnswer:
      return async::ready(Answer(std::move(credential.access_token)));
    case StoredCredentialAction::kExpired:
      return async::ready(Answer(expired_credential_error(slug)));
    case StoredCredentialAction::kRenew:
      break;
  }
  // The persona's own token asks and renews: no act-as, no user credential.
  Result<ApiClient> client = ApiClient::create(credential.access_token);
  if (!client) return async::ready(Answer(std::move(client).error()));
  auto renewal = std::unique_ptr<PersonaRenewal>(new PersonaRenewal{
      std::move(*base_url), std::move(auth_base_url), std::move(slug), std::move(credential), std::move(*held)});
  return ask_and_renew_persona(std::move(*client), std::move(renewal));
}

}  // namespace

Result<std::string> check_whoami_persona(const nlohmann::ordered_json& reply, std::string_view slug,
                                         std::string_view base_url) {
  const std::string who = std::string(slug);
  const std::string at = http::shown_address(base_url);
  Error no_persona_id(at + " did not name a persona id for " + who + "; run: orvel persona ensure");
  if (!reply.is_object()) return no_persona_id;
  std::optional<std::string> actor_kind = trimmed_string(reply, "actor_kind");
  if (!actor_kind) return no_persona_id;
  if (*actor_kind != "persona") {
    return Error("the credential stored for persona " + who + " acts as " + cut_line(*actor_kind) + " at " + at +
                 ", not as that persona; run: orvel persona ensure");
  }
  std::optional<std::string> persona_slug = trimmed_string(reply, "persona_slug");
  if (!persona_slug) return no_persona_id;
  if (*persona_slug != slug) {
    return Error("the credential stored for persona " + who + " acts as persona " + cut_line(*persona_slug) + " at " +
                 at + "; run: orvel persona ensure");
  }
  std::optional<std::string> persona_id = trimmed_string(reply, "persona_id");
  if (!persona_id || persona_id->empty()) return no_persona_id;
  return std::move(*persona_id);
}

namespace {

// Whatever renewed it, a blank token is never handed to Git.
boost::asio::awaitable<Result<std::string>> finish_renewal(std::string auth_base_url,
                                                           boost::asio::awaitable<Result<std::string>> renewal) {
  Result<std::string> token = co_await std::move(renewal);
  if (!token) co_return token;
  if (trim_white_space(*token).empty()) co_return blank_credential_error(auth_base_url);
  co_return token;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> renew_git_credential(
    std::optional<std::string> acting_persona, Credential credential) {
  Result<std::string> auth_base_url = resolve_auth_base_url();
  if (!auth_base_url) return async::ready(std::move(auth_base_url));
  boost::asio::awaitable<Result<std::string>> renewal =
      acting_persona ? renew_persona(*auth_base_url, std::move(*acting_persona))
                     : renew_user(*auth_base_url, std::move(credential));
  return finish_renewal(std::move(*auth_base_url), std::move(renewal));
}

}  // namespace orvel

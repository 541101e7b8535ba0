#include "src/persona_tokens/mint.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/async/runtime.h"
#include "lib/base/finish_on_signal.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/client/http.h"
#include "src/client/response.h"
#include "src/client/see_other.h"
#include "src/client/unread_reply.h"
#include "src/client/url.h"
#include "src/config/credential.h"
#include "src/config/credential_store.h"

namespace orvel {

namespace {

std::optional<std::string> unless_blank(const std::string& text) {
  if (trim_white_space(text).empty()) return std::nullopt;
  return text;
}

std::string joined_chain(const Error& error) {
  std::string text;
  for (const std::string& message : error.chain()) {
    if (!text.empty()) text += ": ";
    text += message;
  }
  return text;
}

// Revocation is sent without the client's bearer token: the minted token
// itself is the credential being withdrawn.
boost::asio::awaitable<Status> revoke_minted_token(std::string auth_base_url, std::string token) {
  auto client = http::HttpClient::create();
  if (!client) co_return std::move(client).error();
  while (!auth_base_url.empty() && auth_base_url.back() == '/') auth_base_url.pop_back();
  http::Request request;
  request.method = "POST";
  request.url = auth_base_url + "/oauth/revoke";
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  request.body = "token=" + form_encode(token) + "&token_type_hint=access_token&client_id=orvel-cli";
  // A 303 whose own body breaks off still says the request was taken.
  request.keep_cut_reply = true;
  auto exchange = [&client, &request] {
    // The reply's body says nothing the status does not.
    return client->send(
        request, {.send = "send revocation request", .read = "send revocation request", .service = "the auth host"});
  };
  Result<http::Reply> reply = co_await async::spawn_blocking(std::move(exchange));
  if (!reply) co_return std::move(reply).error();
  // A 303 is the auth host's word that it took the revocation; only the
  // record it points to is unread.
  if (reply->status == 303) {
    warn_unread_reply(answered_see_other("the auth host at " + http::shown_address(auth_base_url) +
                                             " accepted the revocation of the minted token",
                                         "the auth host", reply->location, std::move(reply->cut)),
                      "what it recorded is not shown");
    co_return Status{};
  }
  // Any success status is the token revoked, a 204 as much as a 200; the
  // body, whole or cut short, says nothing the status does not.
  if (!is_success(reply->status)) co_return Error("server revocation failed");
  co_return Status{};
}

// The minted token is stored nowhere: withdrawn at the auth host in force,
// which minted it, whatever host an older credential names.
boost::asio::awaitable<Result<Credential>> revoke_unstored(Error store_error, std::string auth_base_url,
                                                          std::string token) {
  Status revoked = co_await revoke_minted_token(auth_base_url, std::move(token));
  std::string outcome = "nothing was stored and the previous credential stays; the new token ";
  outcome += revoked ? "was revoked at " + http::shown_address(auth_base_url)
                     : "is STILL LIVE at " + http::shown_address(auth_base_url) +
                           " and could not be revoked: " + joined_chain(revoked.error());
  co_return std::move(store_error).context("store minted persona token (" + outcome + ")");
}

// Another process (a second Git, `persona ensure`) may have stored a newer
// token meanwhile; the one that lives longer wins.
Result<Credential> read_back(std::string_view slug, Credential built) {
  ORVEL_ASSIGN_OR_RETURN(LoadedCredential loaded, load_credential(slug));
  if (auto* gap = std::get_if<CredentialGap>(&loaded)) {
    if (*gap == CredentialGap::Locked) return Error(missing_credential_error(*gap, slug));
    return built;
  }
  Credential& current = std::get<Credential>(loaded);
  if (current.access_expires_at > built.access_expires_at) return std::move(current);
  return built;
}

}  // namespace

nlohmann::ordered_json machine_token_body(std::optional<std::int64_t> ttl_days,
                                          std::optional<std::string> label) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (ttl_days) body["ttl_days"] = *ttl_days;
  if (label) body["label"] = std::move(*label);
  return body;
}

Result<MintedPersonaToken> parse_minted_token(const nlohmann::ordered_json& body) {
  const std::string* token = json::string_member(body, "token");
  if (!token) return Error("mint response missing token");
  MintedPersonaToken minted;
  minted.token = *token;
  if (trim_white_space(minted.token).empty()) return Error("mint response carried a blank token");
  minted.id = json::string_member_or(body, "id", "");
  minted.token_prefix = json::string_member_or(body, "token_prefix", "");
  // Only a whole number that fits and is not negative is an expiry; anything
  // else means the expiry is unknown rather than a reason to refuse the token.
  minted.expires_at = std::max<std::int64_t>(json::int64_member_or(body, "expires_at", 0), 0);
  return minted;
}

std::string revoke_hint(const std::string& token_id, const std::string& slug) {
  if (!trim_white_space(token_id).empty())
    return "revoke it with `orvel persona token revoke " + one_line(shell_arguments({token_id})) + "`";
  return "find it with `orvel persona token list " + one_line(shell_quote(slug)) + "` and revoke it";
}

boost::asio::awaitable<Result<MintedPersonaToken>> post_persona_machine_token(
    ApiClient client, std::string persona_id, nlohmann::ordered_json body,
    std::string context) {
  RequestPath path = {"api", "me", "personas", std::move(persona_id), "machine-token"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.post(std::move(path), std::move(body)));
  if (!is_success(response.status)) co_return api_status_error(response).context(context + " failed");
  co_return parse_minted_token(response.body);
}

boost::asio::awaitable<Result<MintedPersonaToken>> mint_persona_token(ApiClient client, PersonaRef persona,
                                                                      nlohmann::ordered_json body,
                                                                      std::string context, std::string lost) {
  Result<MintedPersonaToken> minted =
      co_await post_persona_machine_token(client, persona.id, std::move(body), std::move(context));
  if (minted) co_return minted;
  std::optional<UnreadReply> unread = client.take_unread_reply(minted.error());
  if (!unread) co_return minted;
  co_return std::move(unread->why).context(unread->accepted +
                                           ", but its reply, which holds the new token, was not read: " + lost +
                                           revoke_hint("", persona.slug));
}

boost::asio::awaitable<Result<MintedPersonaToken>> self_renew_persona_token(
    std::optional<std::int64_t> ttl_days, PersonaRef persona, Credential current) {
  Result<ApiClient> client = ApiClient::create(current.access_token);
  if (!client) return async::ready(Result<MintedPersonaToken>(std::move(client).error()));
  // Taken, with the successor in a reply that was not read: the earlier
  // token may have ended, and the new one is live and stored nowhere.
  std::string lost = "the stored token of " + one_line(persona.slug) +
                     " may no longer work, and the new one is stored nowhere; ";
  return mint_persona_token(std::move(*client), std::move(persona), machine_token_body(ttl_days, std::nullopt),
                            "persona self-renew", std::move(lost));
}

boost::asio::awaitable<Result<Credential>> store_persona_token_or_revoke(
    MintedPersonaToken minted, std::string slug, std::string auth_base_url,
    std::optional<Credential> previous, bool no_store, const HeldCredentialStore* held) {
  Credential built;
  built.access_token = minted.token;
  built.auth_base_url = previous ? previous->auth_base_url : auth_base_url;
  built.access_expires_at = static_cast<std::uint64_t>(minted.expires_at);
  built.token_id = unless_blank(minted.id);
  built.token_prefix = unless_blank(minted.token_prefix);
  if (no_store) {
    // Kept out of the store, the token is still printed or sent from here:
    // the store's own check refuses it as storing it would have, and it is
    // withdrawn like a token that could not be stored.
    if (Status usable = check_token(built.access_token); !usable) {
      return revoke_unstored(std::move(usable).error(), std::move(auth_base_url), std::move(minted.token));
    }
    return async::ready(Result<Credential>(std::move(built)));
  }

  bool left_stored = false;
  Result<CredentialBackend> stored = store_credential(slug, built, &left_stored, held);
  if (!stored && left_stored) {
    // Revoking it would cut off the persona's only stored credential.
    return async::ready(Result<Credential>(std::move(stored).error().context(
        "store minted persona token (the new token is the persona's stored credential and was not revoked)")));
  }
  if (!stored) return revoke_unstored(std::move(stored).error(), std::move(auth_base_url), std::move(minted.token));
  return async::ready(read_back(slug, std::move(built)));
}

namespace {

// What a mint under way holds until its token is kept.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct Keeping {
  std::string slug;
  std::string auth_base_url;
  std::optional<Credential> previous;
  bool no_store = false;
  std::optional<HeldCredentialStore> held;
  std::optional<FinishOnSignal> stop;
};

std::string minted_name(const MintedPersonaToken& minted) {
  if (!trim_white_space(minted.id).empty()) return "token " + one_line(minted.id);
  if (!trim_white_space(minted.token_prefix).empty()) return "a token starting " + one_line(minted.token_prefix);
  return "a token";
}

std::string stopped_after_error(const Error& error) { return error.report() + "\nstopped."; }

boost::asio::awaitable<Result<KeptPersonaToken>> keep_minted(boost::asio::awaitable<Result<MintedPersonaToken>> mint,
                                                             std::unique_ptr<Keeping> keeping) {
  Result<MintedPersonaToken> minted = co_await std::move(mint);
  if (!minted) {
    keeping->stop->settle(stopped_after_error(minted.error()));
    co_return std::move(minted).error();
  }
  const std::string slug = one_line(keeping->slug);
  const std::string name = minted_name(*minted);
  const std::string hint = revoke_hint(minted->id, keeping->slug);
  keeping->stop->if_cut("stopped: " + name + " was minted for persona " + slug +
                        " and may be stored nowhere; if `orvel persona token list " + one_line(shell_quote(keeping->slug)) +
                        "` shows it and this machine does not hold it, " + hint);
  const HeldCredentialStore* held = keeping->held ? &*keeping->held : nullptr;
  auto storing = store_persona_token_or_revoke(std::move(*minted), keeping->slug, keeping->auth_base_url,
                                               keeping->previous, keeping->no_store, held);
  Result<Credential> kept = co_await std::move(storing);
  if (!kept) {
    keeping->stop->settle(stopped_after_error(kept.error()));
  } else if (keeping->no_store) {
    keeping->stop->settle("stopped: " + name + " was minted for persona " + slug +
                          " and, as --no-store asked, stored nowhere; " + hint);
  } else {
    keeping->stop->settle("stopped: " + name + " was minted for persona " + slug + " and stored; nothing else was done");
  }
  if (!kept) co_return std::move(kept).error();
  co_return KeptPersonaToken{std::move(*kept), false};
}

}  // namespace

boost::asio::awaitable<Result<KeptPersonaToken>> mint_and_keep(
    boost::asio::awaitable<Result<MintedPersonaToken>> mint, std::string slug, std::string auth_base_url,
    std::optional<Credential> previous, bool no_store, std::optional<HeldCredentialStore> held) {
  using Kept = Result<KeptPersonaToken>;
  auto keeping = std::make_unique<Keeping>();
  if (!no_store) {
    if (!held) {
      Result<HeldCredentialStore> taken = HeldCredentialStore::take();
      if (!taken) return async::ready(Kept(std::move(taken).error()));
      held.emplace(std::move(*taken));
    }
    Result<LoadedCredential> stored = held->load(slug);
    if (!stored) return async::ready(Kept(std::move(stored).error()));
    if (const auto* gap = std::get_if<CredentialGap>(&*stored); gap && *gap == CredentialGap::Locked)
      return async::ready(Kept(Error(missing_credential_error(*gap, slug))));
    // Two Git commands renewing the same persona at once: the second finds
    // the first's successor here, and minting again would leave one of the
    // two live and stored nowhere.
    std::optional<std::string_view> read_before;
    if (previous) read_before = previous->access_token;
    if (std::optional<Credential> successor = successor_stored_meanwhile(read_before, *stored))
      return async::ready(Kept(KeptPersonaToken{std::move(*successor), true}));
    keeping->held.emplace(std::move(*held));
  }
  const std::string shown = one_line(slug);
  keeping->stop.emplace("minting a token for persona " + shown + " and storing it",
                        "stopped: a token for persona " + shown +
                            " may have been minted and stored nowhere; list its tokens with `orvel persona token list " +
                            one_line(shell_quote(slug)) + "` and revoke one this machine does not hold with "
                            "`orvel persona token revoke <token-id>`");
  keeping->slug = std::move(slug);
  keeping->auth_base_url = std::move(auth_base_url);
  keeping->previous = std::move(previous);
  keeping->no_store = no_store;
  return keep_minted(std::move(mint), std::move(keeping));
}

}  // namespace orvel

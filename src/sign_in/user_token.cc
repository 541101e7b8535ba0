/*
 * Renews the user's token by POSTing the current one to the auth host, and turns the reply into a
 * minted successor, an error, or an error flagged as accepted-but-unread. `token_renewal_error`
 * words each refused reply from its status and body. `renew_and_store_user_token` takes the
 * store's locks and loads the stored credential before anything is sent. It then decides whether
 * to renew at all, and hands a heap-held `RenewingUserToken` to the `keep_renewed` coroutine. That
 * coroutine renews, stores the successor and settles the `FinishOnSignal` with what happened, so a
 * signal in between reports the right state.
 */
#include "src/sign_in/user_token.h"

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/finish_on_signal.h"
#include "lib/base/json/json.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/utf8.h"
#include "src/client/http.h"
#include "src/client/response.h"
#include "src/client/send_on_pool.h"
#include "src/client/see_other.h"
#include "src/client/unread_reply.h"

namespace orvel {

// Describes `MintedApiToken` to the JSON decoder as a record whose four members must all be
// present in the reply.
const json::RecordDescriptor<MintedApiToken>& json_record(std::type_identity<MintedApiToken>) {
  // A function-local static, built once on first use and shared by every later decode.
  static const auto d = json::RecordDescriptor<MintedApiToken>("MintedApiToken")
                            .required("id", &MintedApiToken::id)
                            .required("token", &MintedApiToken::token)
                            .required("token_prefix", &MintedApiToken::token_prefix)
                            .required("expires_at", &MintedApiToken::expires_at);
  return d;
}

namespace {

// Appended wherever the stored token may have been ended by a renewal whose successor was not
// kept.
constexpr std::string_view kSignInAgain =
    "if `orvel auth status` then fails, sign in again with `orvel auth login`";

// A renewal the auth host took, which may have ended the current token,
// while its successor is in a reply that `read` (says how it) was not read:
// what the user can do about it.
Error renewal_unread(const UnreadReply& unread, std::string_view read) {
  // The result keeps `unread.why` as its cause and puts the accepted wording first, so the first
  // line says the host took the renewal.
  return Error(unread.why).context(unread.accepted + ", but its reply, which holds the new token, " +
                                   std::string(read) + ": the stored token may no longer work; " +
                                   std::string(kSignInAgain));
}

// The renewal's reply, read: an accepted one that cannot be read sets
// `accepted_unread`.
Result<MintedApiToken> read_renewal(std::string_view base, Result<http::Reply> reply, bool* accepted_unread) {
  // A failed send or read is returned as it is, and `accepted_unread` is left unchanged.
  if (!reply) return std::move(reply).error();
  const std::string accepted = "the auth host at " + http::shown_address(base) + " accepted the user-token renewal";
  // A 303 means the request was taken, but the successor was never read, so the stored token may
  // already be ended.
  if (reply->status == 303) {
    *accepted_unread = true;
    return renewal_unread(answered_see_other(accepted, "the auth host", reply->location, std::move(reply->cut)),
                          "was not read");
  }
  // A non-2xx reply cut short reports the cut rather than a wording built from a partial body.
  if (reply->status < 200 || reply->status > 299) {
    if (reply->cut) return std::move(*reply->cut);
    return token_renewal_error(reply->status, reply->body);
  }
  // On a 2xx, a cut reply yields its own error; a whole one is decoded as JSON.
  Result<MintedApiToken> minted = reply->cut ? Result<MintedApiToken>(std::move(*reply->cut))
                                             : json::decode_text<MintedApiToken>(reply->body);
  if (!minted) {
    *accepted_unread = true;
    // Only a decode failure gets the "parse mint response" context; a cut keeps its own error
    // unchanged.
    Error why = reply->cut ? std::move(minted).error() : std::move(minted).error().context("parse mint response");
    // For a 200, this reads "...accepted the user-token renewal (the auth host answered 200)", and
    // the status is carried along as the third member.
    return renewal_unread({accepted + " (the auth host answered " + std::to_string(reply->status) + ")",
                           std::move(why), reply->status},
                          "could not be read");
  }
  // A blank or otherwise unusable token is refused by each caller in its
  // own words, or where it would be stored.
  return std::move(*minted);
}

}  // namespace

// Takes the reason from `error.message` of a JSON body. `token_chain_expired` wins whatever the
// status, as the test's 200 case shows. Any other reason falls into the 401/403 wording or the
// generic one.
Error token_renewal_error(std::uint16_t status, std::string_view body) {
  std::string reason;
  Result<json::Value> parsed = json::parse_value(body);
  if (parsed) {
    if (const json::Value* error = json::object_member(*parsed, "error"))
      reason = service_message_text(json::string_member_or(*error, "message", ""));
  }
  if (reason == "token_chain_expired")
    return Error(
        "user-token chain expired (90-day ceiling); the operator must run `orvel auth login` to "
        "start a new chain");
  // The body's own text is the fallback: for "  denied\n" the reason becomes "the auth host
  // answered denied", and a body that is all white space gives "sent no reason".
  if (reason.empty()) {
    std::string_view trimmed = trim_white_space(body);
    reason = trimmed.empty() ? "the auth host sent no reason"
                             : "the auth host answered " + error_body_text(trimmed);
  }
  const std::string code = std::to_string(status);
  // Only these two statuses point at the stored credential and advise signing in again.
  if (status == 401 || status == 403)
    return Error("the auth host refused the stored credential (HTTP " + code + "): " + reason +
                 "; run `orvel auth login`");
  return Error("token renewal failed with HTTP " + code + ": " + reason);
}

// A failure before sending leaves `accepted_unread` false, since the host never saw the request.
boost::asio::awaitable<UserTokenRenewal> renew_user_token(std::string base, std::string current_token) {
  UserTokenRenewal renewal;
  Result<http::HttpClient> client = http::HttpClient::create();
  if (!client) {
    renewal.renewed = std::move(client).error();
    co_return renewal;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request request;
  request.method = "POST";
  request.url = base + "/api/me/machine-token";
  request.headers = {{"authorization", "Bearer " + current_token},
                     {"content-type", "application/json"}};
  request.body = "{}";
  // A 303 whose own body breaks off still says the request was taken.
  request.keep_cut_reply = true;
  // The three labels name the send step, the read step and the service in any transport error.
  Result<http::Reply> reply = co_await http::send_on_pool(
      *client, std::move(request),
      {.send = "send user-token renewal request", .read = "parse mint response", .service = "the auth host"});
  // `read_renewal` sets `accepted_unread` directly in the result it fills.
  renewal.renewed = read_renewal(base, std::move(reply), &renewal.accepted_unread);
  co_return renewal;
}

Result<CredentialBackend> store_renewed_credential(std::string_view base,
                                                   const MintedApiToken& minted,
                                                   const HeldCredentialStore* held) {
  Credential credential;
  credential.access_token = minted.token;
  credential.auth_base_url = std::string(base);
  // A zero or negative expiry is stored as 0 instead of being converted to a huge unsigned value.
  credential.access_expires_at = minted.expires_at > 0 ? static_cast<std::uint64_t>(minted.expires_at) : 0;
  credential.token_id = minted.id;
  credential.token_prefix = minted.token_prefix;
  return store_credential(std::nullopt, credential, nullptr, held);
}

namespace {

// What a renewal holds until its successor is kept.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct RenewingUserToken {
  std::string base;
  std::string current_token;
  // Becomes the store's outcome when the minted token is blank or only white space.
  Error if_blank;
  // The store's locks, taken before the request was sent and kept until the successor is stored.
  std::optional<HeldCredentialStore> held;
  // Emplaced by `renew_and_store_user_token` before `keep_renewed` runs, which dereferences it on
  // every path.
  std::optional<FinishOnSignal> stop;
};

// Owns `renewing` for the whole coroutine, so the locks and the signal guard live until it
// returns.
boost::asio::awaitable<UserTokenRenewal> keep_renewed(std::unique_ptr<RenewingUserToken> renewing) {
  UserTokenRenewal renewal = co_await renew_user_token(renewing->base, renewing->current_token);
  // A failed renewal settles the guard with the error's report, and nothing is stored.
  if (!renewal.renewed) {
    renewing->stop->settle(renewal.renewed.error().report() + "\nstopped.");
    co_return renewal;
  }
  // From here the token is surely renewed, so a signal cut now must say the successor may be
  // stored nowhere.
  renewing->stop->if_cut("stopped: the user token was renewed and its successor may be stored nowhere; " +
                         std::string(kSignInAgain));
  if (trim_white_space(renewal.renewed->token).empty()) {
    renewal.stored = Result<CredentialBackend>(renewing->if_blank);
  } else {
    renewal.stored = store_renewed_credential(renewing->base, *renewal.renewed, &*renewing->held);
  }
  // Both branches above set `stored`, so dereferencing it here finds a value.
  if (!*renewal.stored) {
    renewing->stop->settle(renewal.stored->error().report() + "\nstopped.");
  } else {
    renewing->stop->settle("stopped: the user token was renewed and its successor stored in " +
                           describe_credential_store(**renewal.stored) + "; nothing else was done");
  }
  co_return renewal;
}

}  // namespace

// Not a coroutine itself: the locks are taken and the credential is loaded when it is called,
// before the returned awaitable is awaited.
boost::asio::awaitable<UserTokenRenewal> renew_and_store_user_token(std::string base, std::string current_token,
                                                                   Error if_blank) {
  UserTokenRenewal decided;
  Result<HeldCredentialStore> held = HeldCredentialStore::take();
  // A failure to take the locks flows into `stored` as its error, so one check covers both steps.
  Result<LoadedCredential> stored = held ? held->load(std::nullopt) : Result<LoadedCredential>(held.error());
  if (!stored) {
    decided.renewed = std::move(stored).error();
    // `async::ready` gives an awaitable that already holds the outcome; nothing is sent.
    return async::ready(std::move(decided));
  }
  if (const auto* gap = std::get_if<CredentialGap>(&*stored)) {
    // Signed out (or the keyring locked) while this run waited: there is
    // nothing of the user's to renew.
    decided.renewed = Error(missing_credential_error(*gap, std::nullopt));
    return async::ready(std::move(decided));
  }
  // The stored credential already succeeds `current_token`, so it is returned as the renewal with
  // `by_another_run` set and no request sent.
  if (std::optional<Credential> successor = successor_stored_meanwhile(current_token, *stored)) {
    // Renewing the token read before would mint a second successor, or be
    // refused as superseded.
    decided.renewed = MintedApiToken{successor->token_id.value_or(""), successor->access_token,
                                     successor->token_prefix.value_or(""),
                                     static_cast<std::int64_t>(successor->access_expires_at)};
    decided.stored = probe_secret_service();
    decided.by_another_run = true;
    return async::ready(std::move(decided));
  }
  // Renews the token read under the locks, not the one the caller read before taking them.
  current_token = std::get<Credential>(*stored).access_token;
  auto renewing = std::unique_ptr<RenewingUserToken>(
      new RenewingUserToken{std::move(base), std::move(current_token), std::move(if_blank), std::move(*held), {}});
  // This first wording covers a signal that arrives before the renewal's outcome is known;
  // `keep_renewed` later replaces it.
  renewing->stop.emplace("renewing the user token and storing its successor",
                         "stopped: the user token may have been renewed and its successor stored nowhere; " +
                             std::string(kSignInAgain));
  return keep_renewed(std::move(renewing));
}

}  // namespace orvel

/*
 * Renews a user's machine token at the auth host and words any refusal. renew_user_token posts an
 * empty JSON object, with the current token as a bearer credential, to the host's machine-token
 * path. The blocking send runs through spawn_blocking. A 2xx body is decoded through the
 * MintedApiToken descriptor; any other reply goes to token_renewal_error, unless its body is not
 * UTF-8. store_renewed_credential turns a minted token into the stored credential.
 */
#include "src/user_token_renewal.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/async/runtime.h"
#include "lib/base/json/json.h"
#include "lib/base/utf8.h"
#include "src/client/http.h"

namespace orvel {

namespace {

// The message the auth host uses for an expired chain; it is compared exactly.
constexpr std::string_view kChainExpired = "token_chain_expired";

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The auth host words a refusal as {"error": {"message": "..."}}; anything
// else is shown as the text it sent.
std::optional<std::string> error_object_message(std::string_view body) {
  // Any other shape gives nullopt, and the caller then shows the raw body instead.
  auto parsed = json::parse_value(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

}  // namespace

// The descriptor is built once as a function-local static; all four keys are required.
const json::RecordDescriptor<MintedApiToken>& json_record(std::type_identity<MintedApiToken>) {
  static const auto d = json::RecordDescriptor<MintedApiToken>("MintedApiToken")
                            .required("id", &MintedApiToken::id)
                            .required("token", &MintedApiToken::token)
                            .required("token_prefix", &MintedApiToken::token_prefix)
                            .required("expires_at", &MintedApiToken::expires_at);
  return d;
}

Error token_renewal_error(std::uint16_t status, std::string_view body) {
  std::string reason;
  if (std::optional<std::string> message = error_object_message(body)) {
    // An expired chain gets its own wording, whatever the status.
    if (*message == kChainExpired) {
      return Error(
          "user-token chain expired (90-day ceiling); the operator must run `orvel auth login` to start "
          "a new chain");
    }
    reason = *message;
  } else {
    // An empty or all-white-space body becomes "the auth host sent no reason".
    std::string_view trimmed = trim_white_space(body);
    reason = trimmed.empty() ? std::string("the auth host sent no reason")
                             : "the auth host answered " + std::string(trimmed);
  }
  const std::string code = std::to_string(status);
  // For example, a 403 with the message "revoked" gives "the auth host refused the stored
  // credential (HTTP 403): revoked; run `orvel auth login`".
  if (status == 401 || status == 403) {
    return Error("the auth host refused the stored credential (HTTP " + code + "): " + reason +
                 "; run `orvel auth login`");
  }
  return Error("token renewal failed with HTTP " + code + ": " + reason);
}

boost::asio::awaitable<Result<MintedApiToken>> renew_user_token(std::string auth_base_url,
                                                                std::string current_token) {
  ORVEL_CO_ASSIGN_OR_RETURN(http::HttpClient client, http::HttpClient::create());
  http::Request request;
  request.method = "POST";
  request.url = without_trailing_slashes(auth_base_url) + "/api/me/machine-token";
  // The transport refuses a header value with control bytes before sending,
  // so a stored token with a line break cannot smuggle in a header.
  request.headers = {{"authorization", "Bearer " + current_token},
                     {"content-type", "application/json"}};
  request.body = "{}";
  auto exchange = [&client, &request] {
    // The two labels name a send failure and a parse failure, in that order.
    return client.send(request, {"send user-token renewal request", "parse mint response"});
  };
  // The lambda holds references to client and request, which stay alive in this frame until the
  // await completes.
  ORVEL_CO_ASSIGN_OR_RETURN(http::Reply reply, co_await async::spawn_blocking(std::move(exchange)));
  if (reply.status >= 200 && reply.status <= 299) {
    co_return json::decode_text<MintedApiToken>(reply.body).context("parse mint response");
  }
  // A refusal body that is not valid UTF-8 is reported as such instead of being worded.
  if (auto bad = utf8_error(reply.body)) {
    co_return Error(bad->message()).context("read the token renewal refusal from the auth host");
  }
  co_return token_renewal_error(reply.status, reply.body);
}

Result<CredentialBackend> store_renewed_credential(std::string_view auth_base_url,
                                                   const MintedApiToken& minted) {
  Credential credential;
  credential.access_token = minted.token;
  credential.auth_base_url = std::string(auth_base_url);
  // A zero or negative expiry is stored as 0.
  credential.access_expires_at = minted.expires_at > 0 ? static_cast<std::uint64_t>(minted.expires_at) : 0;
  credential.token_id = minted.id;
  credential.token_prefix = minted.token_prefix;
  return store_credential(std::nullopt, credential);
}

}  // namespace orvel

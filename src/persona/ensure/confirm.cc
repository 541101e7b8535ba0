/*
 * Confirms a persona token end to end: it builds a client that carries only that token and asks
 * the internal whoami path. A 200 yields the body, a 401 yields TokenRejected, and any other
 * status becomes a status error.
 */
#include "src/persona/ensure/confirm.h"

#include <string>
#include <utility>

#include "src/client/api_client.h"
#include "src/client/response.h"

namespace orvel {

boost::asio::awaitable<Result<Confirmation>> confirm_persona_token(EnsuredPersona persona, EnsuredToken token) {
  // An empty token fails here, before any client is built or request sent.
  if (token.token.empty()) co_return Error("no persona token to confirm");
  ORVEL_CO_ASSIGN_OR_RETURN(ApiClient client, ApiClient::create(std::move(token.token)));
  RequestPath path = {"internal", "whoami"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  if (response.status == 200) co_return Confirmation(std::move(response.body));
  if (response.status == 401) {
    co_return Confirmation(TokenRejected{Error(
        "persona '" + persona.slug +
        "' token rejected at Tindrel (revoked/invalid or projection row missing, Broken #8)")});
  }
  co_return api_status_error(response);
}

}  // namespace orvel

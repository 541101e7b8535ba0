// `orvel auth tokens`.

#include "src/auth/auth.h"

#include <utility>

#include "src/client/response.h"
#include "src/persona_tokens/machine_tokens.h"

namespace orvel {

// Gets `api/me/machine-tokens`. Any status other than 200 becomes the API status error. A 200
// reply is printed as JSON or as the token table, as `run.json` says.
boost::asio::awaitable<Status> run_auth_tokens(RunContext& run, cli::AuthCommand::Tokens) {
  // g++ 12: see lib/base/async/COROUTINES.md, rule 1.
  RequestPath path{"api", "me", "machine-tokens"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await run.client->get(std::move(path)));
  if (response.status != 200) co_return api_status_error(response);
  co_return print_token_list(run.out, response, run.json);
}

}  // namespace orvel

// `persona list`.

#include <string>
#include <utility>

#include "src/client/response.h"
#include "src/persona/persona.h"

namespace orvel {

boost::asio::awaitable<Status> run_persona_list(RunContext& run, cli::PersonaCommand::List) {
  // GET api/me/personas, sent with the context's client.
  RequestPath path{"api", "me", "personas"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->get(std::move(path)));
  // 200 is the only status passed as the expected one.
  co_return print_json_or_error(run.out, reply, 200);
}

}  // namespace orvel

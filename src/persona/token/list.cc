// `persona token list`.

#include <string>
#include <utility>

#include "src/persona/persona.h"
#include "src/persona/persona_commands.h"
#include "src/persona_tokens/machine_tokens.h"
#include "src/program/agent_environment.h"

namespace orvel {

// Resolves the slug, from the argument or else the agent environment, to an id through the persona
// list, and calls require_operator on the slug that lookup returned before fetching that persona's
// tokens, so an unknown slug is reported as not found first.
boost::asio::awaitable<Status> run_persona_token_list(RunContext& run, cli::PersonaTokenCommand::List list) {
  const ApiClient& client = *run.client;
  ORVEL_CO_ASSIGN_OR_RETURN(std::string slug, token_list_slug(list.slug));
  ORVEL_CO_ASSIGN_OR_RETURN(PersonaRef persona, co_await persona_id_by_slug(client, std::move(slug)));
  ORVEL_CO_TRY(require_operator(persona.slug));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse tokens, co_await persona_machine_tokens(client, persona.id));
  co_return print_token_list(run.out, tokens, run.json);
}

}  // namespace orvel

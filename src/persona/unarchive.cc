// `persona unarchive`.

#include <string>
#include <utility>

#include "src/persona/ensure/lookup.h"
#include "src/persona/persona.h"
#include "src/persona/persona_commands.h"

namespace orvel {

boost::asio::awaitable<Status> run_persona_unarchive(RunContext& run,
                                                     cli::PersonaCommand::Unarchive args) {
  const ApiClient& client = *run.client;
  ORVEL_CO_ASSIGN_OR_RETURN(std::string id,
                            co_await persona_verb_target(client, std::move(args.persona)));
  // The message and the shown_by text are built while id still holds the persona id, before it is
  // moved into the request path; the body is an empty JSON object.
  std::string accepted = "persona " + id + " was unarchived";
  std::string shown_by = persona_shown_by(id);
  RequestPath path{"api", "me", "personas", std::move(id), "unarchive"};
  co_return co_await post_and_print(client, std::move(path), nlohmann::ordered_json::object(), run.out, run.json,
                                    std::move(accepted), std::move(shown_by));
}

}  // namespace orvel

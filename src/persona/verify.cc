// `persona verify`.

#include <string>
#include <utility>

#include "src/persona/ensure/lookup.h"
#include "src/persona/persona.h"
#include "src/persona/persona_commands.h"

namespace orvel {

boost::asio::awaitable<Status> run_persona_verify(RunContext& run, cli::PersonaCommand::Verify args) {
  const ApiClient& client = *run.client;
  ORVEL_CO_ASSIGN_OR_RETURN(std::string id,
                            co_await persona_verb_target(client, std::move(args.persona)));
  // g++ 12: see lib/base/async/COROUTINES.md, rule 1.
  std::string accepted = "the email of persona " + id + " was verified";
  std::string shown_by = persona_shown_by(id);
  // The id is moved into the path only after both texts above have copied it, so they still name
  // the persona.
  RequestPath path{"api", "me", "personas", std::move(id), "email-verification", "verify"};
  // The verification token from the arguments is the whole request body.
  nlohmann::ordered_json body{{"token", std::move(args.token)}};
  co_return co_await post_and_print(client, std::move(path), std::move(body), run.out, run.json, std::move(accepted),
                                    std::move(shown_by));
}

}  // namespace orvel

// `persona archive`.

#include <string>
#include <utility>

#include "src/persona/persona.h"
#include "src/persona/persona_commands.h"

namespace orvel {

boost::asio::awaitable<Status> run_persona_archive(RunContext& run, cli::PersonaCommand::Archive args) {
  // Uses the given client operation id or a new one; an error from it ends the command before any
  // request is sent.
  ORVEL_CO_ASSIGN_OR_RETURN(std::string op, client_operation_id_or_new(args.client_operation_id));
  nlohmann::ordered_json body = with_client_operation_id(nlohmann::ordered_json::object(), op);
  std::string accepted = "persona " + args.persona_id + " was archived";
  std::string shown_by = persona_shown_by(args.persona_id);
  // Built last because persona_id is moved into the path, after the two messages above have copied
  // it.
  RequestPath path{"api", "me", "personas", std::move(args.persona_id), "archive"};
  co_return co_await post_and_print(*run.client, std::move(path), std::move(body), run.out, run.json,
                                    std::move(accepted), std::move(shown_by));
}

}  // namespace orvel

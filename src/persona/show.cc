// `persona show`.

#include <string>
#include <utility>

#include "lib/base/json/lenient_member.h"
#include "src/client/response.h"
#include "src/persona/ensure/lookup.h"
#include "src/persona/persona.h"
#include "src/persona_tokens/machine_tokens.h"
#include "src/program/agent_environment.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

boost::asio::awaitable<Status> run_persona_show(RunContext& run, cli::PersonaCommand::Show args) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json personas, co_await list_personas(*run.client));
  if (personas.is_array()) {
    for (const Json& persona : personas) {
      if (!persona.is_object()) continue;
      const std::string* id = json::string_member(persona, "id");
      if (id == nullptr || *id != args.persona_id) continue;
      // A persona without a string slug is no agent's own.
      const std::string* slug = json::string_member(persona, "slug");
      ORVEL_CO_TRY(require_operator(slug ? std::string_view(*slug) : std::string_view()));
      co_return print_json(run.out, persona);
    }
  }
  co_return persona_not_found_error(args.persona_id);
}

}  // namespace orvel

// `persona show`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/json/as_written.h"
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
  // The whole persona list is fetched and searched here by id; an error from listing ends the
  // command.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await list_personas(*run.client));
  const Json& personas = reply.body;
  if (personas.is_array()) {
    // An index rather than a range-for, because the same position picks the raw text of this
    // element below.
    for (std::size_t i = 0; i < personas.size(); ++i) {
      const Json& persona = personas[i];
      if (!persona.is_object()) continue;
      const std::string* id = json::string_member(persona, "id");
      if (id == nullptr || *id != args.persona_id) continue;
      // A persona without a string slug is no agent's own.
      const std::string* slug = json::string_member(persona, "slug");
      // Without a string slug an empty view is passed; an error from require_operator ends the
      // command before anything is printed.
      ORVEL_CO_TRY(require_operator(slug ? std::string_view(*slug) : std::string_view()));
      // Printed as the host wrote it: its numbers and repeated keys stay.
      ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::vector<std::string_view>> written,
                                json::element_texts(reply.text));
      // The element at i of the parsed list and the i-th element text of the raw reply are the
      // same persona, so that text is printed instead of the reserialized JSON.
      co_return print_json_as_received(run.out, (*written)[i]);
    }
  }
  // A reply that is not an array also ends here, as not found.
  co_return persona_not_found_error(args.persona_id);
}

}  // namespace orvel

// The command groups that this build does not have yet. Each fails plainly,
// before doing anything, and is replaced by its real runner when it lands.

#include <string>
#include <utility>
#include <variant>

#include "lib/base/async/ready.h"
#include "src/agents/agents.h"
#include "src/auth/auth.h"
#include "src/inbox/inbox.h"
#include "src/persona/ensure/ensure.h"
#include "src/persona/persona.h"
#include "src/team/team.h"
#include "src/update/update.h"

namespace orvel {

namespace {

Error unavailable(const char* command) {
  return Error(std::string("`orvel ") + command + "` is not available in this build yet");
}

}  // namespace

boost::asio::awaitable<Status> run_team(ApiClient, cli::TeamCommand, Output&) {
  co_return unavailable("team");
}

// Not a coroutine: the other verbs end before any wait (see async::ready).
boost::asio::awaitable<Status> run_persona(ApiClient client, cli::PersonaCommand command, bool json,
                                           Output& out) {
  if (auto* ensure = std::get_if<cli::PersonaEnsureArgs>(&command.verb)) {
    return ensure_persona(std::move(*ensure), std::move(client), out, json);
  }
  return async::ready(Status(unavailable("persona")));
}

boost::asio::awaitable<Status> run_inbox(ApiClient, cli::InboxCommand, bool, Output&) {
  co_return unavailable("inbox");
}

boost::asio::awaitable<Status> run_agents(ApiClient, cli::AgentsCommand, Output&) {
  co_return unavailable("agents");
}

Status run_update(bool, bool, bool, Output&) { return unavailable("update"); }

}  // namespace orvel

// The command groups that this build does not have yet. Each fails plainly,
// before doing anything, and is replaced by its real runner when it lands.

#include <string>
#include <utility>
#include <variant>

#include "lib/base/async/ready.h"
#include "src/auth/auth.h"
#include "src/persona/ensure/ensure.h"
#include "src/persona/persona.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

Error unavailable(const char* command) {
  return Error(std::string("`orvel ") + command + "` is not available in this build yet");
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_watch(ApiClient, cli::QuorumCommand::Watch, bool, Output&) {
  co_return unavailable("tamsy quorum watch");
}

// Not a coroutine: the other verbs end before any wait (see async::ready).
boost::asio::awaitable<Status> run_persona(ApiClient client, cli::PersonaCommand command, bool json,
                                           Output& out) {
  if (auto* ensure = std::get_if<cli::PersonaEnsureArgs>(&command.verb)) {
    return ensure_persona(std::move(*ensure), std::move(client), out, json);
  }
  return async::ready(Status(unavailable("persona")));
}

}  // namespace orvel

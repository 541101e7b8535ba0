// `persona token revoke`.

#include <string>
#include <utility>

#include "src/persona/persona.h"
#include "src/persona_tokens/machine_tokens.h"

namespace orvel {

boost::asio::awaitable<Status> run_persona_token_revoke(RunContext& run,
                                                        cli::PersonaTokenCommand::Revoke revoke) {
  // A coroutine of its own: the id it lends lives in this frame.
  co_return co_await revoke_machine_token(*run.client, revoke.token_id, run.out, run.json);
}

}  // namespace orvel

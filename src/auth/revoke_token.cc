// `orvel auth revoke-token`.

#include "src/auth/auth.h"

#include "src/persona_tokens/machine_tokens.h"

namespace orvel {

boost::asio::awaitable<Status> run_auth_revoke_token(RunContext& run,
                                                     cli::AuthCommand::RevokeToken revoke) {
  // A coroutine of its own: the id it lends lives in this frame.
  co_return co_await revoke_machine_token(*run.client, revoke.token_id, run.out, run.json);
}

}  // namespace orvel

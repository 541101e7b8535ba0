// `persona token`: the sub-group's one dispatch.

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/persona/persona.h"

namespace orvel {

boost::asio::awaitable<Status> run_persona_token(RunContext& run, cli::PersonaTokenCommand command) {
  using T = cli::PersonaTokenCommand;
  // Each lambda moves its alternative out of the by-value command, which lives in this frame until
  // the chosen verb's coroutine, awaited here, finishes.
  co_return co_await std::visit(
      Overloaded{
          [&](T::List& c) { return run_persona_token_list(run, std::move(c)); },
          [&](T::Revoke& c) { return run_persona_token_revoke(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

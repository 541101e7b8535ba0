// The `agents` group's one dispatch.

#include "src/agents/agents.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

// Visits the parsed verb and awaits its runner; a verb added to the variant without a lambda here
// fails to compile.
boost::asio::awaitable<Status> run_agents(RunContext& run, cli::AgentsCommand command) {
  co_return co_await std::visit(
      Overloaded{
          [&](cli::AgentsCommand::Show& c) { return run_agents_show(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

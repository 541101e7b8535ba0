// `agents show`.

#include <string>
#include <utility>

#include "src/agents/agents.h"
#include "src/agents/agents_reply.h"

namespace orvel {

boost::asio::awaitable<Status> run_agents_show(RunContext& run, cli::AgentsCommand::Show show) {
  ORVEL_CO_ASSIGN_OR_RETURN(auto repo, parse_owner_name(show.repo));
  // The service reads the note, so the commit goes as typed and no local
  // repository is consulted; the client still refuses a commit that is empty,
  // "." or "..", which would address another resource.
  RequestPath path{"internal", "repos", std::move(repo.first), std::move(repo.second), "agents",
                   show.commit};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->get(std::move(path)));
  co_return print_agents_reply(run.out, reply);
}

}  // namespace orvel

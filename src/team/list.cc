// `team list`.

#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_list(RunContext& run, cli::TeamCommand::List) {
  // kTeamsArray makes print_result accept only status 200 and write the reply's teams array alone.
  return team::send_team_request(run, team::get({"api", "me", "teams"}, team::Written::kTeamsArray));
}

}  // namespace orvel

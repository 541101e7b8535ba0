// `team members`.

#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_members(RunContext& run, cli::TeamCommand::Members members) {
  // This is a plain GET, so print_result writes the body when the status is 200 and turns any
  // other status into an error.
  return team::send_team_request(run, team::get(team::team_path(members.team_id, {"members"})));
}

}  // namespace orvel

// `team invites`.

#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_invites(RunContext& run, cli::TeamCommand::Invites invites) {
  // No team: the invites of every team the user owns.
  if (!invites.team_id) return team::send_team_request(run, team::get({"api", "me", "team-invites"}));
  return team::send_team_request(run, team::get(team::team_path(*invites.team_id, {"invites"})));
}

}  // namespace orvel

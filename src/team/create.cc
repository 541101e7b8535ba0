// `team create`.

#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_create(RunContext& run, cli::TeamCommand::Create create) {
  // Sends a POST to api/me/teams whose body object holds exactly the slug and name the user gave.
  return team::send_team_request(
      run, team::post({"api", "me", "teams"}, team::object({{"slug", create.slug}, {"name", create.name}}), "the team was created",
                      "orvel team list"));
}

}  // namespace orvel

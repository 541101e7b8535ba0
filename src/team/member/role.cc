// `team member role`.

#include "lib/base/shell_quote.h"
#include "src/cli/value_sets.h"
#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_member_role(RunContext& run, cli::TeamMemberCommand::Role role) {
  // {"role": <value name>} is posted to api/me/teams/<team>/members/<user>/role. An empty success
  // reply warns that the role was changed and names the team's `orvel team members` command.
  return team::send_team_request(
      run, team::post(team::team_path(role.args.team_id, {"members", role.args.user_id, "role"}),
                      team::object({{"role", cli::value_name(role.args.role)}}), "the role was changed",
                      "orvel team members " + shell_quote(role.args.team_id)));
}

}  // namespace orvel

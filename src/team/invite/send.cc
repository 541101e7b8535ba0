// `team invite send`.

#include "lib/base/shell_quote.h"
#include "src/cli/value_sets.h"
#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_invite_send(RunContext& run, cli::TeamInviteCommand::Send send) {
  // The body holds the email and the role's value name, and the tests show "reader" is sent when
  // no --role is given. The follow-up command passes the team id through shell_quote.
  return team::send_team_request(
      run, team::post(team::team_path(send.args.team_id, {"invites"}),
                      team::object({{"email", send.args.email}, {"role", cli::value_name(send.args.role)}}),
                      "the invitation was sent", "orvel team invites " + shell_quote(send.args.team_id)));
}

}  // namespace orvel

// `team invite resend`.

#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_invite_resend(RunContext& run, cli::TeamInviteCommand::Resend resend) {
  // An empty JSON object is posted to api/me/team-invites/<invite_id>/resend. If a success status
  // arrives with an empty reply, a warning names `orvel team invites`.
  return team::send_team_request(
      run, team::post({"api", "me", "team-invites", resend.invite_id, "resend"}, nlohmann::ordered_json::object(), "the invitation was resent",
                      "orvel team invites"));
}

}  // namespace orvel

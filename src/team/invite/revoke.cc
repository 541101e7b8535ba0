// `team invite revoke`.

#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_invite_revoke(RunContext& run, cli::TeamInviteCommand::Revoke revoke) {
  // This is the same shape as resend with a different last segment. The tests show a 200 or 204
  // without a body gives the warning with exit 0, while a 409 fails.
  return team::send_team_request(
      run, team::post({"api", "me", "team-invites", revoke.invite_id, "revoke"}, nlohmann::ordered_json::object(), "the invitation was revoked",
                      "orvel team invites"));
}

}  // namespace orvel

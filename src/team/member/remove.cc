// `team member remove`.

#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_member_remove(RunContext& run, cli::TeamMemberCommand::Remove remove) {
  // post_outcome means any success status writes {"status": "removed"} whatever the reply holds.
  // The empty body object is sent as {}.
  return team::send_team_request(run, team::post_outcome(team::team_path(remove.team_id, {"members", remove.user_id, "remove"}),
                                                         nlohmann::ordered_json::object(), "the member was removed", "removed"));
}

}  // namespace orvel

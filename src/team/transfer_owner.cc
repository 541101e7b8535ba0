// `team transfer-owner`.

#include "lib/base/shell_quote.h"
#include "src/team/request.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_transfer_owner(RunContext& run, cli::TeamCommand::TransferOwner transfer) {
  return team::send_team_request(run, team::post(team::team_path(transfer.team_id, {"transfer-owner"}),
                                                 team::object({{"user_id", transfer.user_id}}), "the ownership was transferred",
                                                 "orvel team members " + shell_quote(transfer.team_id)));
}

}  // namespace orvel

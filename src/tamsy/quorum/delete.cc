// `orvel tamsy quorum delete`: removes a quorum of the user's; `restore`
// brings it back.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"

namespace orvel {

namespace {

boost::asio::awaitable<Status> delete_quorum(RunContext& run, std::string id) {
  Result<ApiResponse> response = co_await run.client->delete_(quorum_path(id));
  co_return quorum_admin_outcome(std::move(response), id, "deleted", run.json, run.out);
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_delete(RunContext& run, cli::QuorumCommand::Delete command) {
  if (Status s = check_path_segment(command.id); !s) return async::ready(std::move(s));
  return delete_quorum(run, std::move(command.id));
}

}  // namespace orvel

// `orvel tamsy quorum restore`: brings back a quorum the user deleted.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"

namespace orvel {

namespace {

// A restore is a PUT of an empty object to the quorum's own path, the same path that delete sends
// its DELETE to.
boost::asio::awaitable<Status> restore_quorum(RunContext& run, std::string id) {
  Result<ApiResponse> response = co_await run.client->put(quorum_path(id), nlohmann::ordered_json::object());
  // Any 2xx prints "quorum {id} restored" without reading the reply body.
  co_return quorum_admin_outcome(std::move(response), id, "restored", run.json, run.out);
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_restore(RunContext& run, cli::QuorumCommand::Restore command) {
  // A bad id fails before the coroutine starts, with no request sent.
  if (Status s = check_path_segment(command.id); !s) return async::ready(std::move(s));
  return restore_quorum(run, std::move(command.id));
}

}  // namespace orvel

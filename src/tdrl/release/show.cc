// `tdrl release show`.

#include "src/tdrl/release/release_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// GETs releases/VERSION; a malformed repo fails before sending.
boost::asio::awaitable<Status> run_tdrl_release_show(RunContext& run, cli::ReleaseCommand::Show show) {
  return show_release_reply(run, release_path(show.repo, show.version));
}

}  // namespace orvel

// `tdrl release list`.

#include "src/tdrl/release/release_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// GETs the releases path; a malformed repo fails without a request.
boost::asio::awaitable<Status> run_tdrl_release_list(RunContext& run, cli::ReleaseCommand::List list) {
  return show_release_reply(run, releases_path(list.repo));
}

}  // namespace orvel

// `tdrl release publish`.

#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "src/tdrl/release/release_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

// Posts "{}" and lets print_release_change print the reply or, when the reply carries nothing to
// print, give the published message with a show command.
boost::asio::awaitable<Status> publish_release(RunContext& run, RequestPath path,
                                               cli::ReleaseCommand::Publish publish) {
  Result<ApiResponse> reply =
      co_await run.client->post(std::move(path), nlohmann::ordered_json::object());
  co_return print_release_change(run.out, run.json, std::move(reply), "the release was published", publish.repo,
                                 publish.version);
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_release_publish(RunContext& run,
                                                        cli::ReleaseCommand::Publish publish) {
  Result<RequestPath> path = release_path(publish.repo, publish.version);
  // A malformed repository returns a ready error and nothing is sent.
  if (!path) return async::ready<Status>(std::move(path).error());
  // The final path is internal/repos/OWNER/REPO/releases/VERSION/publish.
  path->push_back("publish");
  return publish_release(run, std::move(*path), std::move(publish));
}

}  // namespace orvel

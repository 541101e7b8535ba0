// `tdrl release upload`.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/tdrl/release/release_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

// A success whose body cannot be read is told by the client, as for every
// write: the artifact is uploaded all the same.
boost::asio::awaitable<Status> upload_release_artifact(RunContext& run, RequestPath path,
                                                       std::string platform, std::string file,
                                                       cli::ReleaseCommand::Upload upload) {
  Result<ApiResponse> reply =
      co_await run.client->upload_artifact(std::move(path), std::move(platform), std::move(file));
  co_return print_release_change(run.out, run.json, std::move(reply), "the artifact was uploaded", upload.repo,
                                 upload.version);
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_release_upload(RunContext& run,
                                                       cli::ReleaseCommand::Upload upload) {
  Result<RequestPath> path = release_path(upload.repo, upload.version);
  if (!path) return async::ready<Status>(std::move(path).error());
  path->push_back("artifacts");
  std::string platform = upload.platform;
  std::string file = upload.file.string();
  return upload_release_artifact(run, std::move(*path), std::move(platform), std::move(file), std::move(upload));
}

}  // namespace orvel

// `tdrl diff show`.

#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tdrl/diff/diff_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

boost::asio::awaitable<Status> run_tdrl_diff_show(RunContext& run, cli::DiffCommand::Show show) {
  // Base URL, repository and diff name are checked in that order. The first failure is returned as
  // a finished status with no request made.
  Result<DiffOutput> output = diff_output(run);
  if (!output) return async::ready(Status(std::move(output).error()));
  auto repo = parse_owner_name(show.repo);
  if (!repo) return async::ready(Status(std::move(repo).error()));
  if (Status ok = check_path_segment(show.name); !ok)
    return async::ready(Status(std::move(ok).error()));
  RequestPath path = diff_repo_path(*repo, {"diffs", show.name});
  // The GET carries a null body. "show" makes `map_diff_error` word a refused read as a read, for
  // example a 404 as "repo or diff not found".
  return send_one_diff(*run.client, "GET", std::move(path), nullptr, "show", std::move(*repo),
                       std::move(*output));
}

}  // namespace orvel

// `tdrl diff update`.

#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tdrl/diff/diff_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

boost::asio::awaitable<Status> run_tdrl_diff_update(RunContext& run, cli::DiffCommand::Update update) {
  Result<DiffOutput> output = diff_output(run);
  // Each failed check returns an already-completed awaitable carrying the error, so nothing is
  // sent.
  if (!output) return async::ready(Status(std::move(output).error()));
  auto body = require_update_fields(update.target, update.description, update.description_file);
  if (!body) return async::ready(Status(std::move(body).error()));
  auto repo = parse_owner_name(update.repo);
  if (!repo) return async::ready(Status(std::move(repo).error()));
  // The diff name becomes a URL path segment, so it is validated before the path is built.
  if (Status ok = check_path_segment(update.name); !ok)
    return async::ready(Status(std::move(ok).error()));
  // For example, a name of feature-x gives a repo-scoped path ending in diffs/feature-x.
  RequestPath path = diff_repo_path(*repo, {"diffs", update.name});
  // The body, repo and output are moved into the request, so none may be used after this call.
  return send_one_diff(*run.client, "PATCH", std::move(path), std::move(*body), "update",
                       std::move(*repo), std::move(*output));
}

}  // namespace orvel

// `tdrl diff list`.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/tdrl/diff/diff_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

boost::asio::awaitable<Status> list_repo_diffs(const ApiClient& client,
                                               std::pair<std::string, std::string> repo,
                                               DiffOutput output) {
  // The path is internal/repos/OWNER/REPO/diffs, with no query.
  RequestPath path = diff_repo_path(repo, {"diffs"});
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  // Only 200 is shown. Any other status, including another success code, is reported through
  // `api_status_error` with the reply body.
  if (response.status != 200) co_return api_status_error(response.status, response.body);
  // `render_diff` takes an object or an array. Any other JSON, such as a string, is refused with
  // "expected JSON object or array".
  co_return render_diff(output, response.body, response.text, repo.first, repo.second);
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_diff_list(RunContext& run, cli::DiffCommand::List list) {
  // The base URL is resolved before the repository is parsed, so a problem with the configured
  // address is reported first.
  Result<DiffOutput> output = diff_output(run);
  if (!output) return async::ready(Status(std::move(output).error()));
  auto repo = parse_owner_name(list.repo);
  if (!repo) return async::ready(Status(std::move(repo).error()));
  return list_repo_diffs(*run.client, std::move(*repo), std::move(*output));
}

}  // namespace orvel

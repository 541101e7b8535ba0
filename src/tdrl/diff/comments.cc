// `tdrl diff comments`.

#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/comment_input/body.h"
#include "src/tdrl/diff/diff_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using boost::asio::awaitable;

// Picks the listing's path from the flags: the diff's comments with --diff, the commit's comments
// with --commit, or the repo-wide comments with neither. Giving both is refused. The chosen value
// must pass as a single path segment before it is joined in.
Result<RequestPath> comments_path(const cli::DiffCommand::Comments& c) {
  ORVEL_ASSIGN_OR_RETURN(auto repo, parse_owner_name(c.repo));
  if (c.diff && c.commit) return Error("use either --diff or --commit, not both");
  if (c.diff) {
    ORVEL_TRY(check_path_segment(*c.diff));
    return diff_repo_path(repo, {"diffs", *c.diff, "comments"});
  }
  if (c.commit) {
    ORVEL_TRY(check_path_segment(*c.commit));
    return diff_repo_path(repo, {"commits", *c.commit, "comments"});
  }
  return diff_repo_path(repo, {"comments"});
}

// A GET whose reply is a comment listing.
awaitable<Status> list_comments(const ApiClient& client, RequestPath path, bool json, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  // Only status 200 is read as a listing; every other status, other 2xx ones included, goes
  // through comment_access_error.
  if (response.status != 200) co_return comment_access_error(response.status, response);
  co_return render_comment_list(out, response, json);
}

}  // namespace

// A bad repo, a flag clash or a bad segment comes back as a ready awaitable, so no request is
// made.
awaitable<Status> run_tdrl_diff_comments(RunContext& run, cli::DiffCommand::Comments comments) {
  Result<RequestPath> path = comments_path(comments);
  if (!path) return async::ready(Status(std::move(path).error()));
  return list_comments(*run.client, std::move(*path), run.json, run.out);
}

}  // namespace orvel

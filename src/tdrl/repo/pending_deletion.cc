// `tdrl repo pending-deletion`.

#include <utility>

#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

RequestPath deletion_pending_path() { return {"v1", "repos", "deletion-pending"}; }
QueryPairs cursor_query(const std::string& cursor) { return {{"cursor", cursor}}; }

}  // namespace

boost::asio::awaitable<Status> run_tdrl_repo_pending_deletion(
    RunContext& run, cli::RepoCommand::PendingDeletion pending) {
  // The cursor is the service's and goes back as it came, even empty.
  RepoStep list = get_step(deletion_pending_path());
  if (pending.cursor) {
    list.send = [query = cursor_query(*pending.cursor)](const ApiClient& client) {
      return client.get_with_query(deletion_pending_path(), query);
    };
  }
  return run_repo_plan(run, RepoPlan{{std::move(list)},
                                     render_with(render_pending_deletions, run.json)});
}

}  // namespace orvel

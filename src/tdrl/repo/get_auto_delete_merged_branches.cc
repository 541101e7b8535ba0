// `tdrl repo get-auto-delete-merged-branches`.

#include <utility>

#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

// Settings are read with one GET; a repo that is not owner/name is refused before sending, and
// render_auto_delete formats the reply.
Result<RepoPlan> get_auto_delete_plan(const cli::RepoCommand::GetAutoDeleteMergedBranches& get,
                                      bool json) {
  ORVEL_ASSIGN_OR_RETURN(RepoStep fetch, fetch_repo_settings(get.repo));
  return RepoPlan{{std::move(fetch)}, render_with(render_auto_delete, json)};
}

}  // namespace

// The plan, built or refused, goes to run_repo_plan, which fails at once on a refusal.
boost::asio::awaitable<Status> run_tdrl_repo_get_auto_delete_merged_branches(
    RunContext& run, cli::RepoCommand::GetAutoDeleteMergedBranches get) {
  return run_repo_plan(run, get_auto_delete_plan(get, run.json));
}

}  // namespace orvel

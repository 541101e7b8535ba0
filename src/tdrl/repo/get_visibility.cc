// `tdrl repo get-visibility`.

#include <utility>

#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

// One GET of the settings; a malformed repo is refused here, and render_visibility shows the
// reply.
Result<RepoPlan> get_visibility_plan(const cli::RepoCommand::GetVisibility& get, bool json) {
  ORVEL_ASSIGN_OR_RETURN(RepoStep fetch, fetch_repo_settings(get.repo));
  return RepoPlan{{std::move(fetch)}, render_with(render_visibility, json)};
}

}  // namespace

// A refused plan completes without sending anything.
boost::asio::awaitable<Status> run_tdrl_repo_get_visibility(RunContext& run,
                                                            cli::RepoCommand::GetVisibility get) {
  return run_repo_plan(run, get_visibility_plan(get, run.json));
}

}  // namespace orvel

// `tdrl repo list`.

#include <utility>

#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// A single GET of the internal repos list, shown by render_repo_list as a table or JSON.
boost::asio::awaitable<Status> run_tdrl_repo_list(RunContext& run, cli::RepoCommand::List) {
  return run_repo_plan(run, RepoPlan{{get_step(internal_repos_path())},
                                     render_with(render_repo_list, run.json)});
}

}  // namespace orvel

// `tdrl repo set-auto-delete-merged-branches`.

#include <utility>

#include "lib/base/shell_quote.h"
#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

Result<RepoPlan> set_auto_delete_plan(const cli::RepoCommand::SetAutoDeleteMergedBranches& set,
                                      bool json) {
  // `change_repo_settings` gives the change request carrying {"auto_delete_merged_branches": true
  // or false} and then a GET of the settings. It refuses a malformed repository before anything is
  // sent.
  ORVEL_ASSIGN_OR_RETURN(
      auto steps,
      change_repo_settings(set.repo, one_key("auto_delete_merged_branches", set.value == cli::OnOff::kOn)));
  // No accepted text is set, since the last step is the read-back. The renderer there fails if the
  // boolean is missing, and `check` names the get verb that reads the setting again.
  return RepoPlan{std::move(steps), render_with(render_auto_delete_read_back, json), {},
                  "orvel tdrl repo get-auto-delete-merged-branches " + shell_arguments({set.repo})};
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_repo_set_auto_delete_merged_branches(
    RunContext& run, cli::RepoCommand::SetAutoDeleteMergedBranches set) {
  return run_repo_plan(run, set_auto_delete_plan(set, run.json));
}

}  // namespace orvel

// `tdrl repo delete`.

#include <utility>

#include "src/tdrl/receipts.h"
#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

Result<RepoPlan> repo_deletion_plan(const cli::RepoCommand::Delete& del, bool json) {
  // The confirmation is the user's second typing of the name, compared byte
  // for byte before the name is even split: nothing guesses what was meant.
  if (del.confirm != del.repo) return Error("--confirm must exactly match " + del.repo);
  ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(del.repo));
  return RepoPlan{{post_step(repo_action_path(split, "delete"), nlohmann::ordered_json::object(), 200)},
                  render_with(render_deletion_scheduled, json), del.repo + " was scheduled for deletion",
                  "orvel tdrl repo pending-deletion", tdrl_receipts::kRepoDelete, json};
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_repo_delete(RunContext& run, cli::RepoCommand::Delete del) {
  return run_repo_plan(run, repo_deletion_plan(del, run.json));
}

}  // namespace orvel

// `tdrl repo reap-branch`.

#include <utility>

#include "src/tdrl/receipts.h"
#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

// The branch is a single path element after reap-branch, under the internal prefix.
RequestPath reap_path(const std::pair<std::string, std::string>& repo, const std::string& branch) {
  return {"internal", "repos", repo.first, repo.second, "reap-branch", branch};
}

// A malformed repo is refused before the step is built, so nothing is sent.
Result<RepoPlan> reap_branch_plan(const cli::RepoCommand::ReapBranch& reap, bool json) {
  ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(reap.repo));
  // The outcome of a compare-and-delete is the service's record: no text form.
  RepoStep reap_step =
      post_step(reap_path(split, reap.branch), one_key("expected_tip", reap.expected_tip), 200);
  // With a single step, no read-back follows, so the check command is empty; the reply is shown as
  // received, and the plan's last field is true whatever --json says.
  return RepoPlan{{std::move(reap_step)}, render_as_received(json), "the branch " + reap.branch + " was reaped", {},
                  tdrl_receipts::kRepoReapBranch, true};
}

}  // namespace

// The plan, whether built or refused, goes to run_repo_plan.
boost::asio::awaitable<Status> run_tdrl_repo_reap_branch(RunContext& run,
                                                         cli::RepoCommand::ReapBranch reap) {
  return run_repo_plan(run, reap_branch_plan(reap, run.json));
}

}  // namespace orvel

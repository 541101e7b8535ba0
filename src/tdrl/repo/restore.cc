// `tdrl repo restore`.

#include <utility>

#include "src/tdrl/receipts.h"
#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

// `parse_owner_name` refuses anything not in OWNER/NAME form before any step exists, so "acme/"
// sends nothing.
Result<RepoPlan> repo_restore_plan(const cli::RepoCommand::Restore& restore, bool json) {
  ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(restore.repo));
  // The text form needs nothing of the reply.
  ReceiptView render = json ? render_as_received(true)
                          : [line = "Restored " + restore.repo + ".\n"](Output& out, const ApiResponse&) {
                              return out.write(line);
                            };
  // One POST with an empty object body; 200 is the usual answer, and any success is accepted. The
  // accepted text and the listing command are what the warning uses when the reply cannot be
  // shown.
  return RepoPlan{{post_step(repo_action_path(split, "restore"), nlohmann::ordered_json::object(), 200)},
                  std::move(render), restore.repo + " was restored", "orvel tdrl repo list", tdrl_receipts::kRepoRestore,
                  json};
}

}  // namespace

// The plan is built first; a refused plan makes `run_repo_plan` finish without sending anything.
boost::asio::awaitable<Status> run_tdrl_repo_restore(RunContext& run, cli::RepoCommand::Restore restore) {
  return run_repo_plan(run, repo_restore_plan(restore, run.json));
}

}  // namespace orvel

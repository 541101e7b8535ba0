// `tdrl repo create`.

#include <utility>

#include "src/tdrl/receipts.h"
#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

boost::asio::awaitable<Status> run_tdrl_repo_create(RunContext& run, cli::RepoCommand::Create create) {
  // The name is the service's to judge: it is sent as typed.
  nlohmann::ordered_json body = {{"name", create.name}, {"is_public", !create.private_repo}};
  return run_repo_plan(run, RepoPlan{{post_step(internal_repos_path(), std::move(body), 201)},
                                     render_with(render_created_repo, run.json),
                                     "the repository " + create.name + " was created", "orvel tdrl repo list",
                                     tdrl_receipts::kRepoCreate, run.json});
}

}  // namespace orvel

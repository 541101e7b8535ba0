// `tdrl repo set-visibility`.

#include <utility>

#include "lib/base/shell_quote.h"
#include "src/tdrl/repo/repo_plan.h"
#include "src/tdrl/repo/repo_render.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

namespace {

Result<RepoPlan> set_visibility_plan(const cli::RepoCommand::SetVisibility& set, bool json) {
  // The body holds the same word `visibility_word` prints, so kPublic sends "public" and anything
  // else sends "private".
  ORVEL_ASSIGN_OR_RETURN(
      auto steps,
      change_repo_settings(set.repo, one_key("visibility", visibility_word(set.visibility ==
                                                                           cli::RepoVisibility::kPublic))));
  // `render_visibility` shows the settings read back after the change, not the change's own reply.
  // `check` names the get verb that reads them again.
  return RepoPlan{std::move(steps), render_with(render_visibility, json), {},
                  "orvel tdrl repo get-visibility " + shell_arguments({set.repo})};
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_repo_set_visibility(RunContext& run,
                                                            cli::RepoCommand::SetVisibility set) {
  return run_repo_plan(run, set_visibility_plan(set, run.json));
}

}  // namespace orvel

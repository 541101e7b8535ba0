// `tdrl diff unready`.

#include <nlohmann/json.hpp>

#include "src/tdrl/diff/diff_action.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// Delegates to the shared diff-action poster with the action name "unready" and an empty ordered
// JSON object, as this action sends no parameters.
boost::asio::awaitable<Status> run_tdrl_diff_unready(RunContext& run,
                                                     cli::DiffCommand::Unready unready) {
  return post_unattributed_diff_action(run, unready.repo, unready.name, "unready",
                                       nlohmann::ordered_json::object());
}

}  // namespace orvel

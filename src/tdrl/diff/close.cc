// `tdrl diff close`.

#include <nlohmann/json.hpp>

#include "src/tdrl/diff/diff_action.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// Closes the named diff with one unattributed "close" POST whose body is an empty JSON object; the
// output settings and diff name are checked first.
boost::asio::awaitable<Status> run_tdrl_diff_close(RunContext& run, cli::DiffCommand::Close close) {
  return post_unattributed_diff_action(run, close.repo, close.name, "close",
                                       nlohmann::ordered_json::object());
}

}  // namespace orvel

#include "src/quarin/horizon/path.h"

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/quarin/horizon/requests.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/horizons.h"

namespace orvel::quarin {

namespace {

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
QueryPairs view_query(std::string view) { return {{"view", std::move(view)}}; }

// The board has one window over all horizons; a single horizon's preview
// needs to be told which view of it to answer.
Status check_path_options(const cli::HorizonCommand::Path& path) {
  if (!path.id && path.view) return Error("--view goes with a horizon id; the board has one window");
  if (path.id && !path.view) return Error("--view next|full is required with a horizon id");
  return {};
}

boost::asio::awaitable<Status> board_path_preview(RunContext& run) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->get(horizon_path("path-preview")));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizon path"));
  co_return print_json_or_text(run.out, run.json, ok, render_path_preview);
}

boost::asio::awaitable<Status> one_path_preview(RunContext& run, std::string id, std::string view) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await run.client->get_with_query(horizon_leaf(id, "path-preview"), view_query(view)));
  if (reply.status == 404) co_return no_such_horizon(id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizon path"));
  // The one item is shown as a list of one; under --json it stays the object.
  co_return print_json_or_text(run.out, run.json, ok, [](std::string& text, const Json& item) {
    return render_path_preview(text, Json::array({item}));
  });
}

}  // namespace

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_path(RunContext& run, cli::HorizonCommand::Path path) {
  if (Status s = check_path_options(path); !s) return async::ready(std::move(s));
  if (!path.id) return board_path_preview(run);
  return one_path_preview(run, std::move(*path.id), std::move(*path.view));
}

}  // namespace orvel::quarin

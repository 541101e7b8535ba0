#include "src/quarin/horizon/requests.h"

#include <utility>

#include "src/quarin/runner.h"
#include "src/quarin/views/render/horizons.h"

namespace orvel::quarin {

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath horizons_path() { return {"api", "quarin", "horizons"}; }
RequestPath horizon_path(std::string id) { return {"api", "quarin", "horizons", std::move(id)}; }
RequestPath horizon_leaf(std::string id, std::string leaf) {
  return {"api", "quarin", "horizons", std::move(id), std::move(leaf)};
}

Error no_such_horizon(std::string_view id) {
  return Error("no horizon " + std::string(id) + ". Run `orvel quarin horizon ls` to see what exists.");
}

boost::asio::awaitable<Status> write_horizon(RunContext& run, std::string id, Json body) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->patch(horizon_path(id), std::move(body)));
  if (reply.status == 404) co_return no_such_horizon(id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "horizon write"));
  co_return show_accepted_write(run, ok, "the change to horizon " + id + " was applied",
                                text_form(render_horizon_list));
}

}  // namespace orvel::quarin

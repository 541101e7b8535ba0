/*
 * Shows one workstream: a GET by slug, a 404 turned into the shared not-found error, otherwise an
 * OK reply printed as JSON or rendered text depending on run.json.
 */
#include "src/quarin/ws/show.h"

#include <utility>

#include "src/quarin/runner.h"
#include "src/quarin/views/render/workstreams.h"
#include "src/quarin/ws/requests.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_show(RunContext& run, cli::WsCommand::Show show) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->get(workstream_path(show.slug)));
  if (reply.status == 404) co_return no_such_workstream(show.slug);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "workstream"));
  co_return print_json_or_text(run.out, run.json, ok, render_workstream_detail);
}

}  // namespace orvel::quarin

#include "src/quarin/ws/ls.h"

#include <utility>

#include "src/quarin/render/workstreams.h"
#include "src/quarin/runner.h"
#include "src/quarin/ws/requests.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ls(RunContext& run, cli::WsCommand::Ls) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->get(workstreams_path()));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "workstreams"));
  co_return print_json_or_text(run.out, run.json, ok.body, text_form(render_workstream_list));
}

}  // namespace orvel::quarin

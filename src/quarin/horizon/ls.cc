#include "src/quarin/horizon/ls.h"

#include <utility>

#include "src/quarin/horizon/requests.h"
#include "src/quarin/render/horizons.h"
#include "src/quarin/runner.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ls(RunContext& run, cli::HorizonCommand::Ls) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->get(horizons_path()));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizons"));
  co_return print_json_or_text(run.out, run.json, ok.body, text_form(render_horizon_blocks));
}

}  // namespace orvel::quarin

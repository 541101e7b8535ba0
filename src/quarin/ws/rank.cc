#include "src/quarin/ws/rank.h"

#include <cstdint>

#include "src/quarin/runner.h"
#include "src/quarin/views/render/workstreams.h"

namespace orvel::quarin {

namespace {

Json horizon_rank_body(std::int32_t n) {
  Json body = Json::object();
  body["horizonRank"] = n;
  return body;
}

}  // namespace

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::WsCommand::Rank rank) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await patch_thread(*run.client, rank.id, horizon_rank_body(rank.n), "horizon rank"));
  co_return show_accepted_write(run, thread, "the horizon rank of " + rank.id + " was applied",
                                text_form(render_horizon_rank_receipt));
}

}  // namespace orvel::quarin

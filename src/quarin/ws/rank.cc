/*
 * Sets a workstream's horizon rank by patching its thread with a horizonRank body, then shows a
 * receipt whose follow-up is the show command for that id.
 */
#include "src/quarin/ws/rank.h"

#include <cstdint>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/workstreams.h"

namespace orvel::quarin {

namespace {

Json horizon_rank_body(std::int32_t n) {
  Json body = Json::object();
  body["horizonRank"] = n;
  return body;
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt ranked_write(const std::string& id) {
  // Both the message and the follow-up command name the id as given on the command line.
  return board_receipt(quarin_receipts::kWsRank, "the horizon rank of " + id + " was applied", show_command(id));
}

}  // namespace

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::WsCommand::Rank rank) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await patch_thread(*run.client, rank.id, horizon_rank_body(rank.n), "horizon rank"));
  co_return show_accepted_write(run, thread, ranked_write(rank.id),
                                text_form(render_horizon_rank_receipt));
}

}  // namespace orvel::quarin

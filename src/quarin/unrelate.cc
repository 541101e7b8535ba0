/*
 * Runs `orvel quarin unrelate`: sends a DELETE for one relation edge, requires the board to accept
 * it, and prints the result through show_accepted_write with a board receipt and a text receipt.
 */
#include "src/quarin/unrelate.h"

#include <string>
#include <utility>

#include "src/quarin/relate.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

RequestPath relation_path(const cli::QuarinCommand::Unrelate& edge) {
  // Path is threads/{id}/relations/{kind}/{other}, where the kind is written in its wire form from
  // wire_kind, the same form the text receipt uses.
  return {"api", "quarin", "threads", edge.id, "relations", std::string(wire_kind(edge.kind)), edge.other};
}

}  // namespace

boost::asio::awaitable<Status> run_unrelate(RunContext& run, cli::QuarinCommand::Unrelate unrelate) {
  // A missing edge is the board's to word: a 404 here is not "no such thread".
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->delete_(relation_path(unrelate)));
  // Any reply the board did not accept becomes an error labelled "unrelate", 404 included.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "unrelate"));
  // The board receipt names both ends of the removed edge and the show command for the first
  // thread.
  co_return show_accepted_write(run, ok,
                                board_receipt(quarin_receipts::kRecordChange,
                                              "the relation of " + unrelate.id + " to " + unrelate.other +
                                                  " was removed",
                                              show_command(unrelate.id)),
                                text_form([&](std::string& text, const Json& thread) {
                                  render_unrelate_receipt(text, thread, wire_kind(unrelate.kind), unrelate.other);
                                }));
}

}  // namespace orvel::quarin

/*
 * Records a handoff capsule on a thread by posting it to the thread's capsules path, then shows
 * the accepted write with a receipt pointing at the thread's show command. The capsule text comes
 * from the option, or from standard input when the option is a dash.
 */
#include "src/quarin/handoff.h"

#include <string>
#include <utility>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/capsule.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

RequestPath capsules_path(std::string id) { return {"api", "quarin", "threads", std::move(id), "capsules"}; }

}  // namespace

boost::asio::awaitable<Status> run_handoff(RunContext& run, cli::QuarinCommand::Handoff handoff) {
  std::string capsule = std::move(handoff.capsule);
  if (capsule == "-") {
    ORVEL_CO_ASSIGN_OR_RETURN(capsule, read_stdin_text("--capsule"));
  }
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, parse_capsule(capsule, handoff.to, handoff.next));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->post(capsules_path(handoff.id), std::move(body)));
  // A 404 becomes the no-such-thread error for this id before the general acceptance check sees
  // the reply.
  if (reply.status == 404) co_return no_such_thread(handoff.id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "handoff capsule"));
  co_return show_accepted_write(run, ok,
                                board_receipt(quarin_receipts::kHandoff,
                                              "the handoff capsule of " + handoff.id + " was recorded",
                                              show_command(handoff.id)),
                                text_form(render_capsule_receipt));
}

}  // namespace orvel::quarin

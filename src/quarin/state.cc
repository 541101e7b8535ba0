/*
 * Builds a state change from the command's options, patches the thread with it and prints the
 * board's reply as JSON or as the state receipt. The receipt is made from the body before the body
 * is moved into the request. It names only the stage and waiting-on members the body carries with
 * a value, so a waiting-on sent as null shows nothing.
 */
#include "src/quarin/state.h"

#include <utility>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

// `state` always goes in the body. Stage, next stage and note go in only when given, so an absent
// option leaves that member as the board has it.
Result<Json> state_body(const cli::QuarinCommand::State& c) {
  Json body = Json::object();
  body["state"] = c.state;
  insert_optional_text(body, "stage", c.stage);
  insert_optional_text(body, "nextStage", c.next);
  if (c.waiting_on) {
    // A waiting-on that does not parse returns here, before any request is sent.
    ORVEL_ASSIGN_OR_RETURN(Json waiting_on, parse_waiting_on(*c.waiting_on));
    body["waitingOn"] = std::move(waiting_on);
  } else if (c.state != "blocked") {
    // A blocked thread keeps what it already waits on; any other state clears it.
    body["waitingOn"] = nullptr;
  }
  insert_optional_text(body, "note", c.note);
  return body;
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt state_write(const std::string& id, const Json& body) {
  return board_receipt(quarin_receipts::kState, "the state of " + id + " was changed", show_command(id),
                       echoed_members(body, {"stage", "waitingOn"}));
}

}  // namespace

boost::asio::awaitable<Status> run_state(RunContext& run, cli::QuarinCommand::State state) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, state_body(state));
  // Built here because `body` is moved into the patch on the next step.
  WriteReceipt write = state_write(state.id, body);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await patch_thread(*run.client, state.id, std::move(body), "state change"));
  // Any success status is taken as accepted. A failing status ends at the patch with the board's
  // error labelled "state change".
  co_return show_accepted_write(run, thread, write, render_state_receipt);
}

}  // namespace orvel::quarin

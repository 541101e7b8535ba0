/*
 * Creates a workstream: settles the nickname, builds the JSON body, posts it to the workstreams
 * path, requires the board to accept it, then shows the write receipt.
 */
#include "src/quarin/ws/create.h"

#include <utility>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/workstreams.h"
#include "src/quarin/ws/requests.h"

namespace orvel::quarin {

// Name, nickname and goal are always set, and the optional texts go through insert_optional_text;
// the acceptance and verification lists are left out entirely when empty rather than sent empty.
Json ws_create_body(cli::WsCommand::Create create, std::string nickname) {
  Json body = Json::object();
  body["name"] = std::move(create.name);
  body["nickname"] = std::move(nickname);
  body["goal"] = std::move(create.goal);
  insert_optional_text(body, "problem", create.problem);
  insert_optional_text(body, "description", create.description);
  if (!create.acceptance.empty()) body["acceptance"] = std::move(create.acceptance);
  if (!create.verification.empty()) body["verification"] = std::move(create.verification);
  return body;
}

boost::asio::awaitable<Status> run_create(RunContext& run, cli::WsCommand::Create create) {
  // The nickname is settled before any request, so a failure here sends nothing to the board.
  ORVEL_CO_ASSIGN_OR_RETURN(std::string nickname,
                            require_nickname(create.nickname, create.name, run.json, run.terminal));
  Json body = ws_create_body(std::move(create), std::move(nickname));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->post(workstreams_path(), std::move(body)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "workstream create"));
  co_return show_accepted_write(run, ok,
                                board_receipt(quarin_receipts::kWsCreate, "the workstream was created",
                                              "orvel quarin ws ls"),
                                text_form(render_ws_created_receipt));
}

}  // namespace orvel::quarin

/*
 * Creates a horizon by posting its name, outcome and nickname to the horizons path, then shows the
 * accepted write, prefixing the rendered horizon with "created" and pointing the receipt at
 * horizon ls.
 */
#include "src/quarin/horizon/create.h"

#include <string>
#include <utility>

#include "src/quarin/horizon/requests.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/horizons.h"

namespace orvel::quarin {

namespace {

// Moves name and outcome out of the command, so those fields of create are moved-from afterwards.
Json horizon_create_body(cli::HorizonCommand::Create& create, std::string nickname) {
  Json body = Json::object();
  body["name"] = std::move(create.name);
  body["outcome"] = std::move(create.outcome);
  body["nickname"] = std::move(nickname);
  return body;
}

}  // namespace

boost::asio::awaitable<Status> run_create(RunContext& run, cli::HorizonCommand::Create create) {
  // require_nickname is given the option, the name, the json flag and the terminal; if it fails
  // the command ends before any request is sent.
  ORVEL_CO_ASSIGN_OR_RETURN(std::string nickname,
                            require_nickname(create.nickname, create.name, run.json, run.terminal));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->post(
                                                   horizons_path(), horizon_create_body(create, std::move(nickname))));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "horizon create"));
  co_return show_accepted_write(run, ok,
                                board_receipt(quarin_receipts::kHorizonCreate, "the horizon was created",
                                              "orvel quarin horizon ls"),
                                text_form([](std::string& text, const Json& horizon) {
                                  text += "created ";
                                  render_horizon_receipt(text, horizon);
                                }));
}

}  // namespace orvel::quarin

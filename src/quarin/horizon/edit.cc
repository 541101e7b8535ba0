/*
 * Edits a horizon by patching its edit leaf with whichever of name, outcome and nickname were
 * given. It then shows the accepted write with a receipt echoing those members.
 */
#include "src/quarin/horizon/edit.h"

#include <optional>
#include <string>
#include <utility>

#include "src/quarin/horizon/requests.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/horizons.h"

namespace orvel::quarin {

Result<Json> horizon_edit_body(const cli::HorizonCommand::Edit& edit) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> nickname, check_nickname_arg(edit.nickname));
  Json body = Json::object();
  insert_optional_text(body, "name", edit.name);
  insert_optional_text(body, "outcome", edit.outcome);
  insert_optional_text(body, "nickname", nickname);
  // If none of the three is given, the body stays empty and the command fails here rather than
  // sending an empty patch.
  if (body.empty()) return Error("horizon edit needs --name, --outcome, or --nickname");
  return body;
}

namespace {

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt horizon_edit_write(const std::string& id, const Json& body) {
  return board_receipt(quarin_receipts::kRecordChange, "the edit of horizon " + id + " was applied",
                       "orvel quarin horizon ls", echoed_members(body, {"name", "outcome", "nickname"}));
}

}  // namespace

boost::asio::awaitable<Status> run_edit(RunContext& run, cli::HorizonCommand::Edit edit) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, horizon_edit_body(edit));
  // Built before the patch because body is moved into the request on the next line.
  WriteReceipt write = horizon_edit_write(edit.id, body);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await run.client->patch(horizon_leaf(edit.id, "edit"), std::move(body)));
  // A 404 becomes the no-such-horizon error naming the id, before the acceptance check runs.
  if (reply.status == 404) co_return no_such_horizon(edit.id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "horizon edit"));
  co_return show_accepted_write(run, ok, write, text_form(render_horizon_receipt));
}

}  // namespace orvel::quarin

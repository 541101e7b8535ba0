/*
 * Renames a workstream by patching its path with a new slug; a 404 becomes the shared not-found
 * error, and any other reply must be accepted before the receipt is shown.
 */
#include "src/quarin/ws/rename.h"

#include <string>
#include <utility>

#include "lib/base/shell_quote.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/workstreams.h"
#include "src/quarin/ws/requests.h"

namespace orvel::quarin {

namespace {

Json slug_body(std::string slug) {
  Json body = Json::object();
  body["slug"] = std::move(slug);
  return body;
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt renamed_write(const std::string& id, const std::string& slug) {
  // The follow-up command uses the new slug, shell-quoted so it pastes as one argument.
  return board_receipt(quarin_receipts::kWsRename, "workstream " + id + " was renamed",
                       "orvel quarin ws show " + shell_arguments({slug}));
}

}  // namespace

boost::asio::awaitable<Status> run_rename(RunContext& run, cli::WsCommand::Rename rename) {
  // Built first because the slug is moved into the request body on the next step.
  WriteReceipt write = renamed_write(rename.id, rename.slug);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await run.client->patch(workstream_path(rename.id), slug_body(std::move(rename.slug))));
  if (reply.status == 404) co_return no_such_workstream(rename.id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "workstream rename"));
  co_return show_accepted_write(run, ok, write, text_form(render_ws_rename_receipt));
}

}  // namespace orvel::quarin

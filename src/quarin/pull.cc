#include "src/quarin/pull.h"

#include <string>
#include <utility>

#include "src/client/response.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

Result<Json> pull_body(cli::QuarinCommand::Pull& pull) {
  if (pull.id && pull.from && *pull.id != *pull.from)
    return Error("pass the workstream as `<id>` or `--from`, not both");
  std::optional<std::string> target = pull.id ? std::move(pull.id) : std::move(pull.from);
  if (target) ORVEL_TRY(parse_lane(*target));
  Json body = Json::object();
  insert_optional_text(body, "from", target);
  if (pull.ahead != 0) body["ahead"] = pull.ahead;
  return body;
}

RequestPath pull_path() { return {"api", "quarin", "pull"}; }

// Which thread was claimed is its id, shown by `show` where the reply names
// it; yours either way.
// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt pulled_write(const Json& reply) {
  return board_receipt(quarin_receipts::kPull, "a thread was pulled", show_command_of(reply, "orvel quarin ls --mine"));
}

}  // namespace

boost::asio::awaitable<Status> run_pull(RunContext& run, cli::QuarinCommand::Pull pull) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, pull_body(pull));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->post(pull_path(), std::move(body)));
  // Nothing ready to claim is the board's to say, in its own words.
  if (reply.status == 404) co_return Error(std::string(response_error_message(reply.body)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "pull"));
  co_return show_accepted_write(run, ok, pulled_write(ok.body), text_form(render_pull_receipt));
}

}  // namespace orvel::quarin

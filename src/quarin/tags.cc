#include "src/quarin/tags.h"

#include <utility>

#include "src/quarin/render/tags.h"
#include "src/quarin/runner.h"

namespace orvel::quarin {

namespace {

// Outside the coroutine, as g++ 12 refuses a braced list inside one.
RequestPath tags_path() { return {"api", "quarin", "tags"}; }

}  // namespace

boost::asio::awaitable<Status> run_tags(RunContext& run, cli::QuarinCommand::Tags) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->get(tags_path()));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "tags"));
  co_return print_json_or_text(run.out, run.json, ok.body, text_form(render_tags));
}

}  // namespace orvel::quarin

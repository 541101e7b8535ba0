/*
 * Ticks or unticks one acceptance item by sending a PATCH on the thread, then turns the reply into
 * an error or a receipt. A 400 about acceptance items and a 404 get their own messages before
 * expect_quarin_accepted judges any other reply.
 */
#include "src/quarin/check.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "src/client/response.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

Json check_body(std::uint64_t n, bool done) {
  Json check = Json::object();
  // Users count items from 1 and the body counts from 0, so item 3 is sent as position 2.
  check["position"] = n - 1;
  check["done"] = done;
  return Json{{"check", std::move(check)}};
}

}  // namespace

boost::asio::awaitable<Status> run_check(RunContext& run, cli::QuarinCommand::Check check) {
  // Rejected first because n - 1 on an unsigned zero would wrap to the largest 64-bit value.
  if (check.n == 0) co_return Error("acceptance items are numbered from 1, as `orvel quarin show` prints them");
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->patch(thread_path(check.id),
                                                                          check_body(check.n, !check.undo)));
  // A 400 whose message names an acceptance item is taken as a number past the list and reworded
  // with the 1-based count; other 400s fall through to expect_quarin_accepted.
  if (reply.status == 400 && response_error_message(reply.body).find("acceptance item") != std::string_view::npos)
    co_return Error(check.id + " has no acceptance item " + std::to_string(check.n) + ". `orvel quarin show " +
                    check.id + "` numbers them from 1.");
  if (reply.status == 404) co_return no_such_thread(check.id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "acceptance check"));
  const std::string accepted = "acceptance item " + std::to_string(check.n) + " of " + check.id + " was marked " +
                               (check.undo ? "open" : "done");
  // The receipt states the new state: open under --undo, done otherwise.
  co_return show_accepted_write(run, ok, board_receipt(quarin_receipts::kRecordChange, accepted, show_command(check.id)),
                                text_form([&check](std::string& text, const Json& thread) {
                                  render_check_receipt(text, thread, check.n, !check.undo);
                                }));
}

}  // namespace orvel::quarin

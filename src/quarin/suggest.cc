/*
 * Sends a proposed effort, home or both for a thread to its `suggest` action and prints the
 * board's reply as JSON or as the suggest receipt. The keys put in the body are also kept in
 * `sent`, and the receipt renderer is handed that list of what was proposed.
 */
#include "src/quarin/suggest.h"

#include <string_view>
#include <vector>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_suggest(RunContext& run, cli::QuarinCommand::Suggest suggest) {
  Json body = Json::object();
  // Gets "effort" before "parent", the same order the body gets them. Empty at the end means
  // neither option was given.
  std::vector<std::string_view> sent;
  if (suggest.effort) {
    body["effort"] = *suggest.effort;
    sent.push_back("effort");
  }
  if (suggest.parent) {
    // A home that does not parse fails here, so nothing is sent.
    ORVEL_CO_ASSIGN_OR_RETURN(Json home, parse_home(*suggest.parent));
    body["parent"] = std::move(home);
    sent.push_back("parent");
  }
  // Refused locally: no request reaches the board without something to suggest.
  if (sent.empty()) co_return Error("suggest needs --effort, --parent, or both");
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await post_thread_action(*run.client, suggest.id, "suggest", std::move(body), "suggest"));
  co_return show_accepted_write(run, thread,
                                board_receipt(quarin_receipts::kSuggest,
                                              "the suggestion for " + suggest.id + " was sent",
                                              show_command(suggest.id)),
                                text_form([&sent](std::string& text, const Json& reply) {
                                  // `sent` is captured by reference. It is a local of this
                                  // coroutine, so it still exists while the `co_return` expression
                                  // runs the view.
                                  render_suggest_receipt(text, reply, sent);
                                }));
}

}  // namespace orvel::quarin

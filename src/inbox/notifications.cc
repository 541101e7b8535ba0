/*
 * Turns the service's notification replies into outcomes for the inbox verbs: inbox_error maps a
 * non-200 reply to a message, and mark_notification posts a read or clear, sends any non-2xx
 * status through inbox_error with the id, and prints a receipt on success.
 */
#include "src/inbox/notifications.h"

#include <utility>

#include "src/client/response.h"
#include "src/client/write_receipt.h"

namespace orvel::inbox {

// Only 200 passes here, while mark_notification accepts any 2xx before it would call this.
Result<ApiResponse> inbox_error(ApiResponse response, const std::optional<std::string>& id) {
  if (response.status == 200) return response;
  const std::string message(response_error_message(response.body));
  // A 401 points at both credential commands, since the rejected credential may be the user's or a
  // persona's.
  if (response.status == 401) {
    return Error("The Orvel inbox rejected the credential (401: " + message +
                 "). Run `orvel auth login` for your own credential, or `orvel persona ensure "
                 "<slug>` for a persona's.");
  }
  // Without an id, as for a page listing, a 404 falls through to the generic status message.
  if (response.status == 404 && id) return Error("notification " + *id + " was not found in this inbox.");
  return Error("The Orvel inbox returned " + std::to_string(response.status) + ": " + message);
}

namespace {

// Any success status marked it, and says so whatever the reply holds. Under
// `--json` the reply as it came, or where none came the record of what was
// done.
Status print_marked(Output& out, bool json, const ApiResponse& accepted, const std::string& id,
                    const std::string& done_text) {
  return show_receipt(out, accepted,
                      receipt_of(cli::kWritesDone, "notification " + id + " was " + done_text),
                      false, [&](Output& o, const ApiResponse& reply) {
                        // Under --json a reply with text or a body prints as received; an empty
                        // one prints a record such as {"status":"cleared","id":"<id>"}.
                        if (json && (!reply.text.empty() || !reply.body.is_null())) return print_reply(o, reply);
                        return print_outcome(o, json, id + " " + done_text + ".",
                                             nlohmann::ordered_json{{"status", done_text}, {"id", id}});
                      });
}

}  // namespace

boost::asio::awaitable<Status> mark_notification(RunContext& run, std::string id, std::string verb,
                                                 std::string done_text) {
  // Path segments api, notifications, the id, then the verb.
  RequestPath path{"api", "notifications", id, std::move(verb)};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                            co_await run.client->post(std::move(path), nlohmann::ordered_json::object()));
  // Any 2xx counts as marked; inbox_error is called only to build the refusal message.
  if (response.status < 200 || response.status > 299) {
    Result<ApiResponse> refused = inbox_error(std::move(response), id);
    co_return std::move(refused).error();
  }
  co_return print_marked(run.out, run.json, response, id, done_text);
}

}  // namespace orvel::inbox

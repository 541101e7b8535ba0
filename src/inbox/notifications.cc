#include "src/inbox/notifications.h"

#include <utility>

#include "src/client/response.h"

namespace orvel::inbox {

Result<ApiResponse> inbox_error(ApiResponse response, const std::optional<std::string>& id) {
  if (response.status == 200) return response;
  const std::string message(response_error_message(response.body));
  if (response.status == 401) {
    return Error("The Orvel inbox rejected the credential (401: " + message +
                 "). Run `orvel auth login` for your own credential, or `orvel persona ensure "
                 "<slug>` for a persona's.");
  }
  if (response.status == 404 && id) return Error("notification " + *id + " was not found in this inbox.");
  return Error("The Orvel inbox returned " + std::to_string(response.status) + ": " + message);
}

boost::asio::awaitable<Status> mark_notification(RunContext& run, std::string id, std::string verb,
                                                 std::string done_text) {
  RequestPath path{"api", "notifications", id, std::move(verb)};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                            co_await run.client->post(std::move(path), nlohmann::ordered_json::object()));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse accepted, inbox_error(std::move(response), id));
  if (run.json) co_return print_reply(run.out, accepted);
  co_return run.out.write_line(id + " " + done_text + ".");
}

}  // namespace orvel::inbox

/*
 * Implements the helpers the persona verbs share: choosing or minting a client operation id and
 * stamping it into a request body, a POST whose reply is printed as an accepted record or turned
 * into an error, the show command named in fallback hints, and a GET of a persona's machine-token
 * list. Each request helper co_awaits exactly one request on the given client and keeps no state
 * between calls.
 */
#include "src/persona/persona_commands.h"

#include <utility>

#include "lib/base/shell_quote.h"
#include "lib/base/uuid.h"
#include "src/client/response.h"
#include "src/client/unread_reply.h"
#include "src/client/write_receipt.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

Result<std::string> client_operation_id_or_new(const std::optional<std::string>& given) {
  if (given) return *given;
  ORVEL_ASSIGN_OR_RETURN(std::string uuid, new_uuid_v7_text());
  // A failure to make the UUID is returned as the error, so no id is invented in its place.
  return "orvel-" + uuid;
}

Json with_client_operation_id(Json body, std::string_view id) {
  // On an ordered_json, operator[] overwrites an existing member where it stands and appends a new
  // one at the end.
  if (body.is_object()) body["client_operation_id"] = id;
  return body;
}

boost::asio::awaitable<Status> post_and_print(const ApiClient& client, RequestPath path, Json body,
                                              Output& out, bool json, std::string accepted,
                                              std::string shown_by) {
  Result<ApiResponse> reply = co_await client.post(std::move(path), std::move(body));
  // The persona is named here, once its id is known: a reply that could not
  // be read is told with the command that shows it.
  if (!reply) co_return end_unread_write(&client, std::move(reply).error(), shown_by);
  // Only a reply that was read reaches this check; a status outside success becomes the error
  // built from that reply.
  if (!is_success(reply->status)) co_return api_status_error(*reply);
  co_return print_accepted_record(out, *reply, json, accepted, std::move(shown_by));
}

std::string persona_shown_by(std::string_view id) { return "orvel persona show " + shell_quote(id); }

boost::asio::awaitable<Result<ApiResponse>> persona_machine_tokens(const ApiClient& client,
                                                                  std::string persona_id) {
  RequestPath path{"api", "me", "personas", std::move(persona_id), "machine-tokens"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(std::move(path)));
  // Unlike post_and_print, only exactly 200 passes here; a 204 or any other 2xx is an error too.
  if (reply.status != 200) co_return api_status_error(reply);
  co_return reply;
}

}  // namespace orvel

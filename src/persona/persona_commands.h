#pragma once

// What the `persona` verbs share: the client operation id that the mutating
// verbs send, and the requests several of them make.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/persona/command.h"
#include "src/program/output.h"

namespace orvel {

/// The client operation id of one mutating command: `given` exactly as
/// typed, else "orvel-" and a new version-7 UUID. Never stored: repeating a
/// failed command with the same id is what makes the retry safe.
Result<std::string> client_operation_id_or_new(const std::optional<std::string>& given);

/// `body` with its member `client_operation_id` set to `id`, in the place of
/// one already there, else last; a body that is not an object is returned as
/// it is. The client sends the member again as `Idempotency-Key`.
nlohmann::ordered_json with_client_operation_id(nlohmann::ordered_json body, std::string_view id);

/// POSTs `body` to `path` and prints the reply; any success is the write
/// `accepted`, and a reply with nothing to print is the warning naming
/// `shown_by`, the command that shows the persona (`print_accepted_record`).
boost::asio::awaitable<Status> post_and_print(const ApiClient& client, RequestPath path,
                                              nlohmann::ordered_json body, Output& out, bool json,
                                              std::string accepted, std::string shown_by);

/// The command that shows the persona with this id.
std::string persona_shown_by(std::string_view id);

/// The reply holding the machine-token list of the persona with this id,
/// when the auth host answers 200; any other status is `api_status_error`.
boost::asio::awaitable<Result<ApiResponse>> persona_machine_tokens(const ApiClient& client, std::string persona_id);

}  // namespace orvel

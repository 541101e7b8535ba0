#pragma once

// The service's notifications interface as the inbox verbs read it.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"

namespace orvel::inbox {

/// The reply when its status is 200; `id` names the notification of a
/// `read` or `clear`, whose 404 says it is not in this inbox.
Result<ApiResponse> inbox_error(ApiResponse response, const std::optional<std::string>& id);

/// Marks one notification (`verb` "read" or "clear") and says so, or prints
/// the reply with `--json`. `id` is the normalised form: only it reaches the
/// path, whatever form was typed.
boost::asio::awaitable<Status> mark_notification(RunContext& run, std::string id, std::string verb,
                                                 std::string done_text);

}  // namespace orvel::inbox

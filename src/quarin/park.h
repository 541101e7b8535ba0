#pragma once

// `orvel quarin park` and `unpark` (and `horizon park`/`unpark`): take a
// node off the board with the reason Friday's review reads, or put it back.
// An id beginning "qh-" is a horizon; anything else names a thread (a
// workstream's slug names its thread). Where an unparked node lands is the
// board's decision; the printed result shows where it is now.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"

namespace orvel::quarin {

/// Exactly "qh-" as the first three characters, in that case.
bool is_horizon_id(std::string_view id);

boost::asio::awaitable<Status> park_node(const ApiClient& client, Output& out, std::string id, std::string note,
                                         bool json);

boost::asio::awaitable<Status> unpark_node(const ApiClient& client, Output& out, std::string id, bool json);

}  // namespace orvel::quarin

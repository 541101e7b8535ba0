#pragma once

// What `orvel quarin park` and `unpark` (and `horizon park`/`unpark`) do:
// take a node off the board with the reason Friday's review reads, or put it
// back.
// An id beginning "qh-" is a horizon; anything else names a thread (a
// workstream's slug names its thread). Where an unparked node lands is the
// board's decision; the printed result shows where it is now.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"

namespace orvel::quarin {

/// Exactly "qh-" as the first three characters, in that case.
bool is_horizon_id(std::string_view id);

boost::asio::awaitable<Status> park_node(RunContext& run, std::string id, std::string note);

boost::asio::awaitable<Status> unpark_node(RunContext& run, std::string id);

}  // namespace orvel::quarin

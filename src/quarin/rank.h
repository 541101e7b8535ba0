#pragma once

// `orvel quarin rank`: sets a thread's place in its lane (ktlo or
// papercut), then reads the whole lane back in its new order.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// "ktlo" or "papercut" from the thread's parent kind, else its type.
std::optional<std::string> thread_lane(const Json& thread);

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::QuarinCommand::Rank rank);

}  // namespace orvel::quarin

#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel {

/// The `quarin` group, the planning board.
boost::asio::awaitable<Status> run_quarin(RunContext& run, cli::QuarinCommand command);

}  // namespace orvel

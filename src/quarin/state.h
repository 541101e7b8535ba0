#pragma once

// `orvel quarin state`: moves a thread to another state, with what it waits
// on when it is blocked.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_state(RunContext& run, cli::QuarinCommand::State state);

}  // namespace orvel::quarin

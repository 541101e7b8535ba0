#pragma once

// `orvel quarin horizon`: the board's short ranked list that workstreams
// hang off. Lists, creates and edits horizons, ranks one, parks and unparks
// one (through the parking verbs), and reads the board's path preview, each
// verb in horizon/.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_horizon(RunContext& run, cli::HorizonCommand command);

}  // namespace orvel::quarin

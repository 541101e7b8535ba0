#pragma once

// `orvel quarin horizon ls`: every horizon, the board's short ranked list
// that workstreams hang off.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ls(RunContext& run, cli::HorizonCommand::Ls ls);

}  // namespace orvel::quarin

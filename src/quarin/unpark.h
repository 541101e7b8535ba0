#pragma once

// `orvel quarin unpark`: puts a parked thread or horizon back on the board
// (see parking.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_unpark(RunContext& run, cli::QuarinCommand::Unpark unpark);

}  // namespace orvel::quarin

#pragma once

// `orvel quarin horizon unpark`: puts a parked horizon back on the board
// (see src/quarin/parking.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_unpark(RunContext& run, cli::HorizonCommand::Unpark unpark);

}  // namespace orvel::quarin

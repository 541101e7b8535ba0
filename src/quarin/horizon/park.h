#pragma once

// `orvel quarin horizon park`: takes a horizon off the board (see
// src/quarin/parking.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_park(RunContext& run, cli::HorizonCommand::Park park);

}  // namespace orvel::quarin

#pragma once

// `orvel quarin park`: takes a thread or a horizon off the board (see
// parking.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_park(RunContext& run, cli::QuarinCommand::Park park);

}  // namespace orvel::quarin

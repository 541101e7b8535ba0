#pragma once

// `orvel quarin horizon rank`: moves a horizon in the board's ranked list.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::HorizonCommand::Rank rank);

}  // namespace orvel::quarin

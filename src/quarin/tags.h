#pragma once

// `orvel quarin tags`: every tag on the board.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_tags(RunContext& run, cli::QuarinCommand::Tags tags);

}  // namespace orvel::quarin

#pragma once

// `orvel quarin ws ls`: every workstream on the board.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ls(RunContext& run, cli::WsCommand::Ls ls);

}  // namespace orvel::quarin

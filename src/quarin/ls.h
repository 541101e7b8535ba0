#pragma once

// `orvel quarin ls`: one page of the board's threads, every page with
// `--all`, or the threads waiting on the caller.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ls(RunContext& run, cli::QuarinCommand::Ls ls);

}  // namespace orvel::quarin

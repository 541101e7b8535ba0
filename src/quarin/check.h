#pragma once

// `orvel quarin check`: ticks one acceptance item of a thread, or with
// `--undo` unticks it.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_check(RunContext& run, cli::QuarinCommand::Check check);

}  // namespace orvel::quarin

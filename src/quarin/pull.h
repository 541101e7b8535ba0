#pragma once

// `orvel quarin pull`: claims the next thread to work on. The board chooses
// it; the client only says where to look and how far ahead.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_pull(RunContext& run, cli::QuarinCommand::Pull pull);

}  // namespace orvel::quarin

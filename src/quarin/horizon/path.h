#pragma once

// `orvel quarin horizon path`: the board's path preview, over every horizon
// or of one.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_path(RunContext& run, cli::HorizonCommand::Path path);

}  // namespace orvel::quarin

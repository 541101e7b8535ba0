#pragma once

// `orvel quarin show`: one thread with everything the board holds on it.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_show(RunContext& run, cli::QuarinCommand::Show show);

}  // namespace orvel::quarin

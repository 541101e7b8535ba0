#pragma once

// `orvel quarin handoff`: records a capsule (see capsule.h) on a thread.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_handoff(RunContext& run, cli::QuarinCommand::Handoff handoff);

}  // namespace orvel::quarin

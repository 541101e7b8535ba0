#pragma once

// `orvel quarin brief`: one thread as a short markdown document to hand to
// whoever works on it.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_brief(RunContext& run, cli::QuarinCommand::Brief brief);

}  // namespace orvel::quarin

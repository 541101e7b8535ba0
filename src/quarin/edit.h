#pragma once

// `orvel quarin edit`: rewrites a thread's own text and shows the result.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_edit(RunContext& run, cli::QuarinCommand::Edit edit);

}  // namespace orvel::quarin

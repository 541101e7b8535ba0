#pragma once

// `orvel quarin unrelate`: removes one edge between two threads (see
// relate.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_unrelate(RunContext& run, cli::QuarinCommand::Unrelate unrelate);

}  // namespace orvel::quarin

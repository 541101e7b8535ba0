#pragma once

// `orvel quarin create`: captures a thread onto loose ends, where its effort
// and home are decided later.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_create(RunContext& run, cli::QuarinCommand::Create create);

}  // namespace orvel::quarin

#pragma once

// `orvel quarin horizon create`: a new horizon, which needs a nickname.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_create(RunContext& run, cli::HorizonCommand::Create create);

}  // namespace orvel::quarin

#pragma once

// `orvel quarin ws`: lists workstreams, creates one, shows one with its
// derived path, moves one among its horizon's workstreams and sets its slug,
// each verb in ws/.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ws(RunContext& run, cli::WsCommand command);

}  // namespace orvel::quarin

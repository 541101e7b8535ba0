#pragma once

// `orvel quarin ws rank`: moves a workstream among its horizon's
// workstreams. The board orders and judges positions; the client only sends
// them.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::WsCommand::Rank rank);

}  // namespace orvel::quarin

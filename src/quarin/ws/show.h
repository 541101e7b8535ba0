#pragma once

// `orvel quarin ws show`: one workstream with its derived path.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_show(RunContext& run, cli::WsCommand::Show show);

}  // namespace orvel::quarin

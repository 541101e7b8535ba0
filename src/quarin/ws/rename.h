#pragma once

// `orvel quarin ws rename`: sets a workstream's slug, an alias of its
// thread id.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_rename(RunContext& run, cli::WsCommand::Rename rename);

}  // namespace orvel::quarin

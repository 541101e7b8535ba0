#pragma once

// `orvel quarin import`: sends a file of threads to the board, which answers
// with a ticket (see import_ticket.h); `--wait` follows it until it settles.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_import(RunContext& run, cli::QuarinCommand::Import import);

}  // namespace orvel::quarin

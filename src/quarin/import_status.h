#pragma once

// `orvel quarin import-status`: an import's ticket (see import_ticket.h),
// read once or with `--wait` followed until it settles.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_import_status(RunContext& run, cli::QuarinCommand::ImportStatus status);

}  // namespace orvel::quarin

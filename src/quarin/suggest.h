#pragma once

// `orvel quarin suggest`: records a proposed effort or home for a thread
// without deciding it; `settle --as-suggested` can later accept it.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_suggest(RunContext& run, cli::QuarinCommand::Suggest suggest);

}  // namespace orvel::quarin

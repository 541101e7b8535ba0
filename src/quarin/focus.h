#pragma once

// `orvel quarin focus`: the board's reading of where attention belongs (its
// view is render/focus.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_focus(RunContext& run, cli::QuarinCommand::Focus focus);

}  // namespace orvel::quarin

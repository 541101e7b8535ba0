#pragma once

// `orvel quarin velocity`: how fast effort ships and where it goes (its
// view is render/velocity.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_velocity(RunContext& run, cli::QuarinCommand::Velocity velocity);

}  // namespace orvel::quarin

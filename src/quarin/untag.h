#pragma once

// `orvel quarin untag`: takes one free label off a set of threads (see tagging.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_untag(RunContext& run, cli::QuarinCommand::Untag untag);

}  // namespace orvel::quarin

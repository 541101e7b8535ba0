#pragma once

// `orvel quarin tag`: puts one free label on a set of threads (see tagging.h).

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_tag(RunContext& run, cli::QuarinCommand::Tag tag);

}  // namespace orvel::quarin

#pragma once

// `orvel quarin handoff`: records a capsule (see handoff.h) on a thread.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_handoff(ApiClient client, cli::QuarinCommand::Handoff handoff, Output& out,
                                           bool json);

}  // namespace orvel::quarin

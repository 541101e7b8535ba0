#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/cli/commands.h"
#include "src/client.h"
#include "src/output.h"

namespace orvel {

/// The `quarin` group, the planning board.
boost::asio::awaitable<Status> run_quarin(ApiClient client, cli::QuarinCommand command, bool json,
                                          Output& out);

}  // namespace orvel

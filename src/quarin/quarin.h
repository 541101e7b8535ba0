#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"

namespace orvel {

/// The `quarin` group, the planning board.
boost::asio::awaitable<Status> run_quarin(ApiClient client, cli::QuarinCommand command, bool json,
                                          Output& out);

}  // namespace orvel

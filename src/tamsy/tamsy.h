#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/cli/commands.h"
#include "src/client.h"
#include "src/output.h"

namespace orvel {

/// The `tamsy` group.
boost::asio::awaitable<Status> run_tamsy(ApiClient client, cli::TamsyCommand command, bool json,
                                         Output& out);

}  // namespace orvel

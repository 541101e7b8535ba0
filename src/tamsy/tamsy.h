#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/tamsy/command.h"

namespace orvel {

/// The `tamsy` group.
boost::asio::awaitable<Status> run_tamsy(ApiClient client, cli::TamsyCommand command, bool json,
                                         Output& out);

}  // namespace orvel

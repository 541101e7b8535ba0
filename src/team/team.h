#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/team/command.h"

namespace orvel {

/// The `team` group; it writes no JSON, so it takes no `--json` flag.
boost::asio::awaitable<Status> run_team(ApiClient client, cli::TeamCommand command, Output& out);

}  // namespace orvel

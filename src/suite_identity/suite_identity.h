#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/cli/commands.h"
#include "src/client.h"
#include "src/output.h"

namespace orvel {

/// The `team` group; it writes no JSON, so it takes no `--json` flag.
boost::asio::awaitable<Status> run_team(ApiClient client, cli::TeamCommand command, Output& out);

/// The `persona` group.
boost::asio::awaitable<Status> run_persona(ApiClient client, cli::PersonaCommand command,
                                           bool json, Output& out);

}  // namespace orvel

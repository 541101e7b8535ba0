#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/agents/command.h"
#include "src/client/api_client.h"
#include "src/program/output.h"

namespace orvel {

/// A commit's agent attribution; it writes no JSON, so it takes no `--json` flag.
boost::asio::awaitable<Status> run_agents(ApiClient client, cli::AgentsCommand command,
                                          Output& out);

}  // namespace orvel

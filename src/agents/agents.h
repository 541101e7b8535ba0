#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/agents/command.h"
#include "src/client/run_context.h"

namespace orvel {

/// The `agents` group: a commit's agent attribution. It writes no JSON.
boost::asio::awaitable<Status> run_agents(RunContext& run, cli::AgentsCommand command);

boost::asio::awaitable<Status> run_agents_show(RunContext& run, cli::AgentsCommand::Show show);

}  // namespace orvel

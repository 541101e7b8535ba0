#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/cli/commands.h"
#include "src/client.h"
#include "src/output.h"

namespace orvel {

/// The notification inbox.
boost::asio::awaitable<Status> run_inbox(ApiClient client, cli::InboxCommand command, bool json,
                                         Output& out);

/// A commit's agent attribution; it writes no JSON, so it takes no `--json` flag.
boost::asio::awaitable<Status> run_agents(ApiClient client, cli::AgentsCommand command,
                                          Output& out);

/// Installing, removing and refreshing the built-in agent skills; local only.
Status run_skills(cli::SkillsCommand command, bool json, Output& out);

}  // namespace orvel

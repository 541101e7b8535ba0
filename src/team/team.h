#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/team/command.h"

namespace orvel {

/// Carries out a `team` command: one request to the auth host's account
/// interface, its reply written as JSON. It writes JSON with or without
/// `--json`, so it takes no such flag.
boost::asio::awaitable<Status> run_team(ApiClient client, cli::TeamCommand command, Output& out);

}  // namespace orvel

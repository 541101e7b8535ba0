#pragma once

// `orvel quarin horizon`: the board's short ranked list that workstreams
// hang off. Lists, creates and edits horizons, ranks one, parks and unparks
// one (through the parking verbs), and reads the board's path preview.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"
#include "src/quarin/record.h"
#include "src/sys/terminal.h"

namespace orvel::quarin {

/// Changes the horizon's rank or parked state with `body` and prints the
/// whole list of horizons the board answers with.
boost::asio::awaitable<Status> write_horizon(const ApiClient& client, Output& out, std::string id, Json body,
                                             bool json);

/// The body of `horizon edit`: the keys given, in order; none given fails.
Result<Json> horizon_edit_body(const cli::HorizonCommand::Edit& edit);

boost::asio::awaitable<Status> run_horizon(ApiClient client, cli::HorizonCommand command, Output& out, bool json,
                                           const TerminalPort& terminal);

}  // namespace orvel::quarin

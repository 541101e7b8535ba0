#pragma once

// `orvel quarin ws`: lists workstreams, creates one, shows one with its
// derived path, moves one among its horizon's workstreams and sets its slug.
// A slug is an alias of the workstream's thread id; the board orders and
// judges positions, the client only sends them.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"
#include "src/quarin/record.h"
#include "src/sys/terminal.h"

namespace orvel::quarin {

/// The body of `ws create` once its nickname is settled: every value as
/// typed, blank list items kept.
Json ws_create_body(cli::WsCommand::Create create, std::string nickname);

boost::asio::awaitable<Status> run_ws(ApiClient client, cli::WsCommand command, Output& out, bool json,
                                      const TerminalPort& terminal);

}  // namespace orvel::quarin

#pragma once

// `orvel quarin ws create`: a new workstream, which needs a nickname.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The body of `ws create` once its nickname is settled: every value as
/// typed, blank list items kept.
Json ws_create_body(cli::WsCommand::Create create, std::string nickname);

boost::asio::awaitable<Status> run_create(RunContext& run, cli::WsCommand::Create create);

}  // namespace orvel::quarin

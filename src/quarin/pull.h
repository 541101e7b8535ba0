#pragma once

// `orvel quarin pull`: claims the next thread to work on. The board chooses
// it; the client only says where to look and how far ahead.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_pull(ApiClient client, cli::QuarinCommand::Pull pull, Output& out, bool json);

}  // namespace orvel::quarin

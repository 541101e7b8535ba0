#pragma once

// `orvel quarin edit`: rewrites a thread's own text and shows the result.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_edit(ApiClient client, cli::QuarinCommand::Edit edit, Output& out, bool json);

}  // namespace orvel::quarin

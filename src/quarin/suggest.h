#pragma once

// `orvel quarin suggest`: records a proposed effort or home for a thread
// without deciding it; `settle --as-suggested` can later accept it.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_suggest(ApiClient client, cli::QuarinCommand::Suggest suggest, Output& out,
                                           bool json);

}  // namespace orvel::quarin

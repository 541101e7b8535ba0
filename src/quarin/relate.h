#pragma once

// `orvel quarin relate` and `unrelate`: one edge between two threads,
// recorded or removed. An edge changes neither thread's state.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_relate(ApiClient client, cli::QuarinCommand::Relate relate, Output& out,
                                          bool json);
boost::asio::awaitable<Status> run_unrelate(ApiClient client, cli::QuarinCommand::Unrelate unrelate, Output& out,
                                            bool json);

}  // namespace orvel::quarin

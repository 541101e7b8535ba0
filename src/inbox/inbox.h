#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/inbox/command.h"
#include "src/program/output.h"

namespace orvel {

/// The notification inbox.
boost::asio::awaitable<Status> run_inbox(ApiClient client, cli::InboxCommand command, bool json,
                                         Output& out);

}  // namespace orvel

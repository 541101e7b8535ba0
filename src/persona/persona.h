#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/persona/command.h"
#include "src/program/output.h"

namespace orvel {

/// The `persona` group.
boost::asio::awaitable<Status> run_persona(ApiClient client, cli::PersonaCommand command,
                                           bool json, Output& out);

}  // namespace orvel

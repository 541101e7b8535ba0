#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/cli/commands.h"
#include "src/client.h"
#include "src/output.h"

namespace orvel {

/// The `auth` group; builds its own clients and runtimes as each verb needs.
Status run_auth(cli::AuthCommand command, const std::optional<std::string>& acting_persona,
                bool json, Output& out);

/// `whoami`; `no_agent_environment` words the identity line for a person
/// who has set neither ORVEL_AGENT nor ORVEL_TOKEN.
boost::asio::awaitable<Status> run_whoami(ApiClient client, bool no_agent_environment, bool json,
                                          Output& out);

}  // namespace orvel

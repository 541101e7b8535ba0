#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/auth/command.h"
#include "src/client/api_client.h"
#include "src/program/output.h"

namespace orvel {

/// The `auth` group; builds its own clients and runtimes as each verb needs.
Status run_auth(cli::AuthCommand command, const std::optional<std::string>& acting_persona,
                bool json, Output& out);

/// The token masked for a confirmation: short tokens wholly, longer ones
/// keep two characters in front and four behind.
std::string mask_token(std::string_view token);

/// Reads one line from the terminal on standard input with echo off, after
/// a prompt on standard error; echo is restored whatever happens.
Result<std::string> read_hidden_token();

/// `whoami`; `no_agent_environment` words the identity line for a person
/// who has set neither ORVEL_AGENT nor ORVEL_TOKEN.
boost::asio::awaitable<Status> run_whoami(ApiClient client, bool no_agent_environment, bool json,
                                          Output& out);

}  // namespace orvel

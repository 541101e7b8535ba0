#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/tamsy/command.h"

namespace orvel {

// The source registry: the account's record of each source (which never
// learns the path) and this machine's path map, kept in step.

/// The account's list, which `source list`, `status` and `connect` start
/// with: the reply of status 200, else Tamsy's error for "sources".
boost::asio::awaitable<Result<ApiResponse>> get_sources(const ApiClient& client);

boost::asio::awaitable<Status> run_source_add(ApiClient client, cli::SourceCommand::Add args, bool json,
                                              Output& out);
boost::asio::awaitable<Status> run_source_list(ApiClient client, bool json, Output& out);
boost::asio::awaitable<Status> run_source_show(ApiClient client, std::string source_id, bool json,
                                               Output& out);
/// Prints text whatever `--json` says: the outcome is the removal itself.
boost::asio::awaitable<Status> run_source_remove(ApiClient client, cli::SourceCommand::Remove args,
                                                 Output& out);
boost::asio::awaitable<Status> run_status(ApiClient client, bool json, Output& out);

}  // namespace orvel

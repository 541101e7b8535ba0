#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/tamsy/command.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source_records.h"

namespace orvel {

// The source registry: the account's record of each source (which never
// learns the path) and this machine's path map, kept in step.

/// The account's list, which `source list`, `status` and `connect` start
/// with: the reply of status 200, else Tamsy's error for "sources".
boost::asio::awaitable<Result<ApiResponse>> get_sources(const ApiClient& client);

/// The account's sources beside this machine's path map, which `status` and
/// `connect` pair up.
struct AccountSources {
  std::vector<SourceDto> sources;
  LocalSourceMap local;
};

/// The account's list, decoded, then the local map: a failure of either
/// stops before the other is looked at.
boost::asio::awaitable<Result<AccountSources>> fetch_account_sources(const ApiClient& client);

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

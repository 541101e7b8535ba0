#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/response.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source_records.h"

namespace orvel {

// The account's record of each source, which never learns the path; this
// machine's path map is kept in step with it (local_sources.h).

RequestPath sources_path();
RequestPath source_path(std::string id);

/// The account's list, which `source list`, `status` and `connect` start
/// with: the reply of status 200, else Tamsy's error for "sources".
boost::asio::awaitable<Result<ApiResponse>> get_sources(const ApiClient& client);

/// GET of one source by the id the user typed, short or full: 404 is the
/// source's own text.
boost::asio::awaitable<Result<ApiResponse>> get_source(const ApiClient& client, const std::string& typed);

/// The account's sources beside this machine's path map, which `status` and
/// `connect` pair up.
struct AccountSources {
  std::vector<SourceDto> sources;
  LocalSourceMap local;
};

/// The account's list, decoded, then the local map: a failure of either
/// stops before the other is looked at.
boost::asio::awaitable<Result<AccountSources>> fetch_account_sources(const ApiClient& client);

/// The same from the reply of `get_sources`, for a caller that waits for it
/// its own way.
Result<AccountSources> account_sources_from(Result<ApiResponse> response);

}  // namespace orvel

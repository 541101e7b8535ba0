#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/response.h"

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

}  // namespace orvel

#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/http.h"

namespace orvel {

/// Sends a request that the program builds itself (not through `ApiClient`)
/// on the blocking pool; header values are checked by the transport.
boost::asio::awaitable<Result<http::Reply>> send_on_pool(http::HttpClient client,
                                                         http::Request request,
                                                         http::FailureWords words);

}  // namespace orvel

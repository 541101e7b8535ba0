#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/http.h"

namespace orvel::http {

/// Sends `request` as `HttpClient::send` does, on the blocking pool: curl's
/// exchange blocks, and the command's other tasks (a Ctrl-C watcher,
/// parallel requests) go on meanwhile. The one way a transfer reaches the
/// pool, for `ApiClient` and for the requests the program builds itself;
/// failures are worded by `words`.
boost::asio::awaitable<Result<Reply>> send_on_pool(HttpClient client, Request request, FailureWords words);

}  // namespace orvel::http

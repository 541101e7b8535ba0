/*
 * Runs a blocking HTTP send on the blocking pool and awaits its result.
 */
#include "src/sign_in/auth_request.h"

#include <utility>

#include "lib/base/async/runtime.h"

namespace orvel {

boost::asio::awaitable<Result<http::Reply>> send_on_pool(http::HttpClient client,
                                                         http::Request request,
                                                         http::FailureWords words) {
  // The lambda borrows client and request from this coroutine frame, which stays alive until
  // spawn_blocking's result is awaited on the next line.
  auto work = [&client, &request, words] { return client.send(request, words); };
  Result<http::Reply> reply = co_await async::spawn_blocking(std::move(work));
  co_return reply;
}

}  // namespace orvel

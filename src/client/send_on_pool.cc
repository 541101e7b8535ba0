#include "src/client/send_on_pool.h"

#include <utility>

#include "lib/base/async/runtime.h"

namespace orvel::http {

boost::asio::awaitable<Result<Reply>> send_on_pool(HttpClient client, Request request, FailureWords words) {
  // Named before the wait; it borrows from this frame, which outlives it.
  // g++ 12: see lib/base/async/COROUTINES.md, rule 5.
  auto work = [&client, &request, words] { return client.send(request, words); };
  Result<Reply> reply = co_await async::spawn_blocking(std::move(work));
  co_return reply;
}

}  // namespace orvel::http

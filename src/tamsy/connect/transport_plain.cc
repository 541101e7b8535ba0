/*
 * Opens the TCP carrier of a "ws" session: connects to the first reachable resolved address within
 * `kOpenTimeout`, then hands the stream to `upgrade` for the WebSocket handshake.
 */
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "src/tamsy/connect/session_layers.h"
#include "src/tamsy/connect/websocket_layer.h"

namespace orvel::tamsy {
using namespace websocket_layer;

asio::awaitable<OpenedSession> open_plain_session(asio::ip::tcp::resolver::results_type endpoints, SessionEndpoint e,
                                                  std::string authorization) {
  auto carrier = std::make_unique<StreamLayer<beast::tcp_stream>>(co_await asio::this_coro::executor);
  auto& tcp_layer = carrier->stream;
  tcp_layer.expires_after(kOpenTimeout);
  beast::error_code ec;
  co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  // Lifting the deadline keeps the open timeout from cutting an established session.
  tcp_layer.expires_never();
  co_return co_await upgrade(std::move(carrier), e, authorization);
}

}  // namespace orvel::tamsy

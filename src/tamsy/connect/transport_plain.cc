#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "src/tamsy/connect/session_layers.h"
#include "src/tamsy/connect/websocket_layer.h"

namespace orvel::tamsy {
using namespace websocket_layer;

asio::awaitable<OpenedSession> open_plain_session(asio::ip::tcp::resolver::results_type endpoints, SessionEndpoint e,
                                                  std::string authorization) {
  auto impl = std::make_shared<WebSocketImpl<beast::tcp_stream>>(co_await asio::this_coro::executor);
  auto& tcp_layer = beast::get_lowest_layer(impl->ws);
  tcp_layer.expires_after(kOpenTimeout);
  beast::error_code ec;
  co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  tcp_layer.expires_never();
  std::string failure;
  if (co_await upgrade(*impl, e, authorization, failure)) co_return Error(failure);
  co_return std::shared_ptr<SessionSocket::Impl>(std::move(impl));
}

}  // namespace orvel::tamsy

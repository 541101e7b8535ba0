#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "src/tamsy/connect/session_layers.h"
#include "src/tamsy/connect/websocket_layer.h"

namespace orvel::tamsy {
using namespace websocket_layer;

namespace {

class TcpCarrier final : public ByteStream::Layer {
 public:
  explicit TcpCarrier(const asio::any_io_executor& executor) : tcp(executor) {}

  ByteStream::executor_type get_executor() override { return tcp.get_executor(); }
  void read_some(const ReadBuffers& buffers, ByteStream::IoHandler handler) override {
    tcp.async_read_some(buffers, std::move(handler));
  }
  void write_some(const WriteBuffers& buffers, ByteStream::IoHandler handler) override {
    tcp.async_write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, ByteStream::TeardownHandler handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, tcp, std::move(handler));
  }
  void close_socket() override { beast::close_socket(tcp); }

  beast::tcp_stream tcp;
};

}  // namespace

asio::awaitable<OpenedSession> open_plain_session(asio::ip::tcp::resolver::results_type endpoints, SessionEndpoint e,
                                                  std::string authorization) {
  auto carrier = std::make_unique<TcpCarrier>(co_await asio::this_coro::executor);
  carrier->tcp.expires_after(kOpenTimeout);
  beast::error_code ec;
  co_await carrier->tcp.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  carrier->tcp.expires_never();
  co_return co_await upgrade(std::move(carrier), e, authorization);
}

}  // namespace orvel::tamsy

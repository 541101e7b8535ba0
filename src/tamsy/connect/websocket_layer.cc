#include "src/tamsy/connect/websocket_layer.h"

#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "lib/base/line_text.h"
#include "src/tamsy/connect/frame_limit.h"

namespace orvel::tamsy::websocket_layer {
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kWriteBufferBytes = 128 * 1024;

class WebSocketImpl final : public SessionSocket::Impl, public std::enable_shared_from_this<WebSocketImpl> {
 public:
  explicit WebSocketImpl(std::unique_ptr<ByteStream::Layer> carrier)
      : ws(std::move(carrier), kCloseBound), close_bound(ws.get_executor()) {
    ws.read_message_max(kSessionFrameLimit);
    ws.write_buffer_bytes(kWriteBufferBytes);
    websocket::permessage_deflate no_compression;
    no_compression.client_enable = false;
    no_compression.server_enable = false;
    ws.set_option(no_compression);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      host_closed = true;
      host_closed_at = std::chrono::steady_clock::now();
      // A send that failed as the host ended the connection is part of
      // this close: it may say so now.
      ws.next_layer().hold().release();
      // Left to itself, the read that took the close would answer it with
      // the host's own code. A close begun here, before that read goes on,
      // answers instead, without a code; the read then finds the close
      // under way and waits for its end.
      if (!close_sent) {
        close_sent = true;
        ws.async_close(websocket::close_reason(), [](beast::error_code) {});
      }
      // As a client, the close then waits for the host to end the
      // connection, holding the write side: Beast gives that wait no timer,
      // and every send queues behind it.
      bound_close(host_closed_at + kCloseBound);
    });
  }

  asio::awaitable<beast::error_code> write_text(std::string_view text) override {
    beast::error_code ec;
    ws.text(true);
    co_await ws.async_write(asio::buffer(text.data(), text.size()),
                            asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<beast::error_code> read(beast::flat_buffer& buffer, bool& text) override {
    beast::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    text = ws.got_text();
    co_return ec;
  }

  asio::awaitable<void> close(std::chrono::steady_clock::time_point by) override {
    // The close is the last thing the command does; a host that does not
    // answer it, or a send it waits behind, must not keep the user waiting.
    bound_close(by);
    // The host's close was answered already; its end is bounded above.
    if (close_sent) co_return;
    close_sent = true;
    beast::error_code ec;
    // A default reason has no code, and Beast then sends an empty close payload.
    co_await ws.async_close(websocket::close_reason(), asio::redirect_error(asio::use_awaitable, ec));
  }

  void shut() override { ws.next_layer().shut(); }

  bool is_open() const override { return ws.is_open(); }

  std::optional<std::chrono::steady_clock::time_point> failed_at() override {
    return ws.next_layer().hold().failed_at();
  }

  websocket::stream<ByteStream> ws;

 private:
  // Whichever side began the close, the connection is gone by the earliest
  // time either side set: then the socket is shut, which fails whatever
  // still waits on it (the teardown, a send, the close handshake).
  void bound_close(std::chrono::steady_clock::time_point by) {
    if (close_bounded && close_bound.expiry() <= by) return;
    close_bounded = true;
    // A new expiry cancels the wait for the old one.
    close_bound.expires_at(by);
    close_bound.async_wait([self = weak_from_this()](beast::error_code ec) {
      std::shared_ptr<WebSocketImpl> impl = self.lock();
      if (!ec && impl) impl->shut();
    });
  }

  asio::steady_timer close_bound;
  bool close_bounded = false;
  // Beast sends one close a stream, whichever side began.
  bool close_sent = false;
};

// Only a whole answer has a status to tell: a response cut short by the
// time limit holds whatever the parser had made of it so far.
std::string declined_text(const beast::http::response<beast::http::string_body>& res, const beast::error_code& ec) {
  if (ec == beast::error::timeout)
    return "the host did not answer the upgrade within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kOpenTimeout).count()) + " s";
  if (ec != websocket::error::upgrade_declined) return ec.message();
  std::string text = "the host answered the upgrade with HTTP " + std::to_string(res.result_int());
  if (!res.reason().empty()) text += " " + cut_line(std::string_view(res.reason().data(), res.reason().size()));
  return text;
}

}  // namespace

asio::awaitable<OpenedSession> upgrade(std::unique_ptr<ByteStream::Layer> carrier, const SessionEndpoint& e,
                                       const std::string& authorization) {
  auto impl = std::make_shared<WebSocketImpl>(std::move(carrier));
  websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(beast::role_type::client);
  limits.handshake_timeout = kOpenTimeout;
  impl->ws.set_option(limits);
  impl->ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
    req.set(beast::http::field::user_agent, "orvel-cli");
    req.set(beast::http::field::authorization, authorization);
  }));
  beast::http::response<beast::http::string_body> res;
  beast::error_code ec;
  co_await impl->ws.async_handshake(res, e.host_header, e.target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(declined_text(res, ec));
  impl->ws.next_layer().hold().arm();
  co_return std::shared_ptr<SessionSocket::Impl>(std::move(impl));
}

}  // namespace orvel::tamsy::websocket_layer

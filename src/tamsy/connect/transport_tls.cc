/*
 * Opens the TLS carrier of a "wss" session. The context trusts only the given roots and checks the
 * certificate against the connect host. SNI is set for names, then the connection and handshake
 * run under `kOpenTimeout` before `upgrade`.
 */
#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "src/tamsy/connect/session_layers.h"
#include "src/tamsy/connect/websocket_layer.h"

namespace orvel::tamsy {
using namespace websocket_layer;

namespace {

/// TLS needs its context for as long as the stream lives.
struct TlsContextHolder {
  explicit TlsContextHolder(asio::ssl::context c) : context(std::move(c)) {}
  asio::ssl::context context;
};

// The holder is the first base, so the context is built before the stream that is given a
// reference to it, and is destroyed after it.
class TlsCarrier final : private TlsContextHolder, public StreamLayer<beast::ssl_stream<beast::tcp_stream>> {
 public:
  TlsCarrier(const asio::any_io_executor& executor, asio::ssl::context context)
      : TlsContextHolder(std::move(context)), StreamLayer(executor, TlsContextHolder::context) {}
};

Result<asio::ssl::context> tls_context(std::string_view trust_roots, const std::string& host) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  beast::error_code ec;
  // Only the given roots: the system's trust store is never read.
  context.add_certificate_authority(asio::buffer(trust_roots.data(), trust_roots.size()), ec);
  if (ec) return Error(ec.message()).context("load the trusted root certificates");
  context.set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return Error(ec.message()).context("set up TLS");
  // Verification runs against `connect_to`, which for an IPv6 literal is the address without
  // brackets.
  context.set_verify_callback(asio::ssl::host_name_verification(host), ec);
  if (ec) return Error(ec.message()).context("set up TLS");
  return context;
}

}  // namespace

asio::awaitable<OpenedSession> open_tls_session(asio::ip::tcp::resolver::results_type endpoints, SessionEndpoint e,
                                                std::string authorization, std::string_view trust_roots) {
  auto context = tls_context(trust_roots, e.connect_to);
  if (!context) co_return std::move(context).error();
  auto carrier = std::make_unique<TlsCarrier>(co_await asio::this_coro::executor, std::move(*context));
  auto& tls_layer = carrier->stream;
  // SNI names hosts only; an address literal is not sent (RFC 6066).
  beast::error_code not_an_address;
  // Parsing succeeds only for an IP literal, so the error marks a name that needs SNI.
  asio::ip::make_address(e.connect_to, not_an_address);
  if (not_an_address && !SSL_set_tlsext_host_name(tls_layer.native_handle(), e.connect_to.c_str()))
    co_return Error("cannot name the host for TLS");
  auto& tcp_layer = beast::get_lowest_layer(tls_layer);
  tcp_layer.expires_after(kOpenTimeout);
  beast::error_code ec;
  co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  co_await tls_layer.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  // The deadline covered both connect and handshake; it is lifted only once both succeeded.
  tcp_layer.expires_never();
  co_return co_await upgrade(std::move(carrier), e, authorization);
}

}  // namespace orvel::tamsy

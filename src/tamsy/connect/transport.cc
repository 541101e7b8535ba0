#include "src/tamsy/connect/transport.h"

#include <chrono>
#include <utility>

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tamsy/connect/frame_limit.h"

namespace orvel::tamsy {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
namespace source = plexa::source;

constexpr std::size_t kWriteBufferBytes = 128 * 1024;
// Connecting, TLS and the upgrade each get this long; a host that stalls
// there is as good as unreachable.
constexpr auto kOpenTimeout = std::chrono::seconds(30);
// The close is the last thing the command does; a host that does not answer
// it must not keep the user waiting.
constexpr auto kCloseTimeout = std::chrono::seconds(3);

/// Where the session URL points, taken from its authority.
struct SessionEndpoint {
  bool tls = false;
  std::string host;        // as written, an IPv6 address in brackets
  std::string connect_to;  // the same without brackets
  std::string port;
  std::string host_header;  // host[:port] as written
  std::string target;
};

namespace {

using Endpoint = SessionEndpoint;

Result<Endpoint> endpoint_of(std::string_view url) {
  ORVEL_ASSIGN_OR_RETURN(BaseUrl parsed, BaseUrl::parse(url));
  Endpoint e;
  std::string_view origin = parsed.origin;
  std::size_t sep = origin.find("://");
  std::string_view scheme = origin.substr(0, sep);
  if (scheme != "ws" && scheme != "wss") return Error("the session URL is not a WebSocket URL");
  e.tls = scheme == "wss";
  std::string_view authority = origin.substr(sep + 3);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  e.host_header = std::string(authority);
  std::size_t host_end = 0;
  if (!authority.empty() && authority.front() == '[') {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return Error("the session URL's host is not closed by ']'");
    ++host_end;
    e.connect_to = std::string(authority.substr(1, host_end - 2));
  } else {
    host_end = std::min(authority.find(':'), authority.size());
    e.connect_to = std::string(authority.substr(0, host_end));
  }
  e.host = std::string(authority.substr(0, host_end));
  std::string_view rest = authority.substr(host_end);
  if (rest.size() > 1 && rest.front() == ':') {
    e.port = std::string(rest.substr(1));
  } else {
    e.port = e.tls ? "443" : "80";
  }
  e.target = parsed.path;
  return e;
}

/// The host of `url` as written in it, for the open error.
std::string written_host(std::string_view url) {
  auto e = endpoint_of(url);
  return e && !e->host.empty() ? e->host : std::string("the Tamsy host");
}

bool usable_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

std::string declined_text(const beast::http::response<beast::http::string_body>& res,
                          const beast::error_code& ec) {
  if (res.result_int() == 0 || res.result() == beast::http::status::switching_protocols) return ec.message();
  std::string text = "the host answered the upgrade with HTTP " + std::to_string(res.result_int());
  if (!res.reason().empty()) text += " " + std::string(res.reason());
  return text;
}

}  // namespace

/// The stream behind a `SessionSocket`, whatever its layers.
class SessionSocket::Impl {
 public:
  virtual ~Impl() = default;
  virtual asio::awaitable<beast::error_code> write_text(std::string_view text) = 0;
  /// One whole message into `buffer`; `text` tells its type.
  virtual asio::awaitable<beast::error_code> read(beast::flat_buffer& buffer, bool& text) = 0;
  virtual asio::awaitable<void> close() = 0;

  bool ended = false;
};

namespace {

template <class NextLayer>
class WebSocketImpl : public SessionSocket::Impl {
 public:
  template <class... Args>
  explicit WebSocketImpl(Args&&... args) : ws(std::forward<Args>(args)...) {
    ws.read_message_max(kSessionFrameLimit);
    ws.write_buffer_bytes(kWriteBufferBytes);
    websocket::permessage_deflate no_compression;
    no_compression.client_enable = false;
    no_compression.server_enable = false;
    ws.set_option(no_compression);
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

  asio::awaitable<void> close() override {
    websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeout.handshake_timeout = kCloseTimeout;
    ws.set_option(timeout);
    beast::error_code ec;
    // A default reason has no code, and Beast then sends an empty close payload.
    co_await ws.async_close(websocket::close_reason(), asio::redirect_error(asio::use_awaitable, ec));
  }

  websocket::stream<NextLayer> ws;
};

using PlainSocket = WebSocketImpl<beast::tcp_stream>;

/// TLS needs its context for as long as the stream lives.
struct TlsContextHolder {
  explicit TlsContextHolder(asio::ssl::context c) : context(std::move(c)) {}
  asio::ssl::context context;
};

class TlsSocket final : private TlsContextHolder, public WebSocketImpl<beast::ssl_stream<beast::tcp_stream>> {
 public:
  TlsSocket(const asio::any_io_executor& executor, asio::ssl::context context)
      : TlsContextHolder(std::move(context)), WebSocketImpl(executor, TlsContextHolder::context) {}
};

Result<asio::ssl::context> tls_context(std::string_view trust_roots, const std::string& host) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  beast::error_code ec;
  // Only the given roots: the system's trust store is never read.
  context.add_certificate_authority(asio::buffer(trust_roots.data(), trust_roots.size()), ec);
  if (ec) return Error(ec.message()).context("load the trusted root certificates");
  context.set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return Error(ec.message()).context("set up TLS");
  context.set_verify_callback(asio::ssl::host_name_verification(host), ec);
  if (ec) return Error(ec.message()).context("set up TLS");
  return context;
}

template <class Impl>
asio::awaitable<beast::error_code> upgrade(Impl& impl, const Endpoint& e, const std::string& authorization,
                                           std::string& failure) {
  impl.ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  impl.ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
    req.set(beast::http::field::user_agent, "orvel-cli");
    req.set(beast::http::field::authorization, authorization);
  }));
  beast::http::response<beast::http::string_body> res;
  beast::error_code ec;
  co_await impl.ws.async_handshake(res, e.host_header, e.target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) failure = declined_text(res, ec);
  co_return ec;
}

asio::awaitable<Result<std::shared_ptr<SessionSocket::Impl>>> connect(Endpoint e, std::string authorization,
                                                                     std::string_view trust_roots) {
  auto executor = co_await asio::this_coro::executor;
  beast::error_code ec;
  tcp::resolver resolver(executor);
  auto endpoints = co_await resolver.async_resolve(e.connect_to, e.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());

  if (!e.tls) {
    auto impl = std::make_shared<PlainSocket>(executor);
    auto& tcp_layer = beast::get_lowest_layer(impl->ws);
    tcp_layer.expires_after(kOpenTimeout);
    co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Error(ec.message());
    tcp_layer.expires_never();
    std::string failure;
    if (co_await upgrade(*impl, e, authorization, failure)) co_return Error(failure);
    co_return std::shared_ptr<SessionSocket::Impl>(std::move(impl));
  }

  auto context = tls_context(trust_roots, e.connect_to);
  if (!context) co_return std::move(context).error();
  auto impl = std::make_shared<TlsSocket>(executor, std::move(*context));
  auto& tls_layer = impl->ws.next_layer();
  // SNI names hosts only; an address literal is not sent (RFC 6066).
  beast::error_code not_an_address;
  asio::ip::make_address(e.connect_to, not_an_address);
  if (not_an_address && !SSL_set_tlsext_host_name(tls_layer.native_handle(), e.connect_to.c_str()))
    co_return Error("cannot name the host for TLS");
  auto& tcp_layer = beast::get_lowest_layer(impl->ws);
  tcp_layer.expires_after(kOpenTimeout);
  co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  co_await tls_layer.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  tcp_layer.expires_never();
  std::string failure;
  if (co_await upgrade(*impl, e, authorization, failure)) co_return Error(failure);
  co_return std::shared_ptr<SessionSocket::Impl>(std::move(impl));
}

}  // namespace

Result<std::string> session_url(std::string_view base_url) {
  auto parsed = BaseUrl::parse(base_url);
  if (!parsed) {
    // The parser names the Orvel base URL; only its reasons are kept here.
    const std::vector<std::string>& chain = parsed.error().chain();
    std::size_t first = chain.size() > 1 ? 1 : 0;
    Error reason(chain.back());
    for (std::size_t i = chain.size() - 1; i > first; --i) reason = std::move(reason).context(chain[i - 1]);
    return std::move(reason).context("parse the Tamsy base URL");
  }
  BaseUrl url = std::move(*parsed);
  std::size_t sep = url.origin.find("://");
  if (sep == std::string::npos) return Error("the Tamsy base URL cannot be used as a session URL");
  std::string scheme = url.origin.substr(0, sep);
  std::string session_scheme;
  if (scheme == "https" || scheme == "wss") {
    session_scheme = "wss";
  } else if (scheme == "http" || scheme == "ws") {
    session_scheme = "ws";
  } else {
    return Error("the Tamsy base URL uses an unsupported scheme: " + scheme);
  }
  url.origin = session_scheme + url.origin.substr(sep);
  url.path = "/v1/tamsy/session";
  url.query.clear();
  url.has_query = false;
  url.fragment.clear();
  return url.str();
}

Error session_open_error(std::string_view session_url, std::string_view cause) {
  return Error("could not open a source session at " + written_host(session_url) + ": " + std::string(cause) +
               ". Check that you are online, and run `orvel tamsy me` to confirm the credential is still good.");
}

SessionSocket::SessionSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionSocket::SessionSocket(SessionSocket&&) noexcept = default;
SessionSocket& SessionSocket::operator=(SessionSocket&&) noexcept = default;
SessionSocket::~SessionSocket() = default;

asio::awaitable<Result<SessionSocket>> SessionSocket::open(std::string url, std::string token,
                                                          std::string_view trust_roots) {
  auto endpoint = endpoint_of(url);
  if (!endpoint)
    return async::ready(Result<SessionSocket>(
        std::move(endpoint).error().context("build the source session upgrade request")));
  if (!usable_header_value(token))
    return async::ready(Result<SessionSocket>(Error("the stored Orvel credential is not a usable header value")));
  return open_endpoint(std::move(url), std::move(*endpoint), "Bearer " + token, trust_roots);
}

asio::awaitable<Result<SessionSocket>> SessionSocket::open_endpoint(std::string url, Endpoint endpoint,
                                                                   std::string authorization,
                                                                   std::string_view trust_roots) {
  auto impl = co_await connect(std::move(endpoint), std::move(authorization), trust_roots);
  if (!impl) co_return session_open_error(url, impl.error().message());
  co_return SessionSocket(std::move(*impl));
}

asio::awaitable<Status> SessionSocket::send_frame(source::SourceFrameV1 frame) {
  if (Status valid = source::validate_frame(frame); !valid)
    return async::ready(Status(Error("refusing to send a malformed frame: " + valid.error().message())));
  std::string text = source::encode_frame(frame);
  if (text.size() > kSessionFrameLimit) return async::ready(Status(Error(std::string(kFrameOverLimitText))));
  return write_message(impl_, std::move(text));
}

asio::awaitable<Status> SessionSocket::write_message(std::shared_ptr<Impl> impl, std::string text) {
  if (beast::error_code ec = co_await impl->write_text(text))
    co_return Error(ec.message()).context("send on the source session");
  co_return Status();
}

asio::awaitable<Result<std::optional<source::SourceFrameV1>>> SessionSocket::receive_frame() {
  using Received = Result<std::optional<source::SourceFrameV1>>;
  if (impl_->ended) return async::ready(Received(std::nullopt));
  return read_message(impl_);
}

asio::awaitable<Result<std::optional<source::SourceFrameV1>>> SessionSocket::read_message(
    std::shared_ptr<Impl> impl) {
  using Received = Result<std::optional<source::SourceFrameV1>>;
  beast::flat_buffer buffer;
  bool text = false;
  // Beast answers pings and the host's close itself, and hands over only
  // whole data messages, so one read is one message.
  beast::error_code ec = co_await impl->read(buffer, text);
  if (ec == websocket::error::closed) {
    impl->ended = true;
    co_return Received(std::nullopt);
  }
  if (ec) {
    impl->ended = true;
    co_return Error(ec.message()).context("read from the source session");
  }
  if (!text) co_return Error("the source session carries text frames; a binary one arrived");
  auto data = buffer.cdata();
  std::string_view message(static_cast<const char*>(data.data()), data.size());
  auto frame = source::decode_frame(message);
  if (!frame) co_return std::move(frame).error().context("read a frame this build does not understand");
  if (Status valid = source::validate_frame(*frame); !valid)
    co_return Error("received a malformed frame: " + valid.error().message());
  co_return Received(std::optional<source::SourceFrameV1>(std::move(*frame)));
}

asio::awaitable<void> SessionSocket::close() {
  std::shared_ptr<Impl> impl = impl_;
  co_await impl->close();
}

}  // namespace orvel::tamsy

/*
 * Turns a session URL into a connected WebSocket, and frames into text messages and back. `open`
 * parses the URL into an endpoint and checks the token, then `open_endpoint` resolves the host and
 * hands off to the plain or TLS opener; any failure there is wrapped by `session_open_error`. Each
 * public operation refuses what it can up front with a ready awaitable and leaves the waiting to a
 * static coroutine that holds its own `shared_ptr` to `Impl`. `received_message` records the end
 * in `Impl`'s `ended`, `host_closed` and `host_closed_at`, which `receive_frame`, `state` and
 * `host_closed_at` then read.
 */
#include "src/tamsy/connect/transport.h"

#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tamsy/connect/session_layers.h"

namespace orvel::tamsy {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
namespace source = plexa::source;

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
  // The last '@' ends the user information, so neither the Host header nor the address carries it.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  e.host_header = std::string(authority);
  std::size_t host_end = 0;
  // A bracketed IPv6 literal: the resolver gets the address without brackets, while `host` keeps
  // them as written.
  if (!authority.empty() && authority.front() == '[') {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return Error("the session URL's host is not closed by ']'");
    ++host_end;
    e.connect_to = std::string(authority.substr(1, host_end - 2));
  } else {
    // With no ':', find gives npos and the host runs to the end of the authority.
    host_end = std::min(authority.find(':'), authority.size());
    e.connect_to = std::string(authority.substr(0, host_end));
  }
  e.host = std::string(authority.substr(0, host_end));
  std::string_view rest = authority.substr(host_end);
  // Requiring more than the colon sends "host:" to the default port rather than an empty one.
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

// Control characters other than tab, and DEL, are refused, so a CR or LF in the token cannot end
// the header line.
bool usable_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

/// The connection ended under the session, by the host's side or on the
/// way: its end of file, its reset, or TLS cut off without its close.
bool dropped_by_host(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated;
}

/// What one read of the session gave: a frame, the end of the session, or why
/// neither.
Result<std::optional<source::SourceFrameV1>> received_message(SessionSocket::Impl& impl, beast::error_code ec,
                                                                const beast::flat_buffer& buffer, bool text) {
  using Received = Result<std::optional<source::SourceFrameV1>>;
  // Once the host's close came, how its handshake ended changes nothing:
  // the host ended the session.
  if (ec == websocket::error::closed || (ec && impl.host_closed)) {
    impl.ended = true;
    if (!impl.host_closed) impl.host_closed_at = std::chrono::steady_clock::now();
    impl.host_closed = true;
    return Received(std::nullopt);
  }
  if (ec) {
    // Other read errors end the session too, so later receives report the end at once. Drops by
    // the host get their own wording.
    impl.ended = true;
    if (dropped_by_host(ec))
      return Error(ec.message()).context("the Tamsy host dropped the connection without closing the session");
    return Error(ec.message()).context("read from the source session");
  }
  // A binary message, or a frame that cannot be decoded or is invalid, is reported as an error but
  // does not set `ended`.
  if (!text) return Error("the source session carries text frames; a binary one arrived");
  auto data = buffer.cdata();
  std::string_view message(static_cast<const char*>(data.data()), data.size());
  auto frame = source::decode_frame(message);
  if (!frame) return std::move(frame).error().context("read a frame this build does not understand");
  if (Status valid = source::validate_frame(*frame); !valid)
    return Error("received a malformed frame: " + valid.error().message());
  return Received(std::optional<source::SourceFrameV1>(std::move(*frame)));
}

}  // namespace

Result<std::string> session_url(std::string_view base_url) {
  auto parsed = BaseUrl::parse(base_url);
  if (!parsed) {
    // The parser names the Orvel base URL; only its reasons are kept here.
    const std::vector<std::string>& chain = parsed.error().chain();
    // When the chain has more than one entry, its first is dropped and the rest is rebuilt with
    // the last entry innermost. Example: ["parse the Orvel base URL", "bad port", "not a number"]
    // becomes "not a number" inside "bad port", inside this function's own context.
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
  // Both the HTTP schemes and the WebSocket ones are accepted, each mapped to its WebSocket form.
  if (scheme == "https" || scheme == "wss") {
    session_scheme = "wss";
  } else if (scheme == "http" || scheme == "ws") {
    session_scheme = "ws";
  } else {
    return Error("the Tamsy base URL uses an unsupported scheme: " + scheme);
  }
  // Everything after "://" is kept, so user information, host and port stay as written.
  url.origin = session_scheme + url.origin.substr(sep);
  url.path = "/v1/tamsy/session";
  url.query.clear();
  url.has_query = false;
  url.fragment.clear();
  return url.str();
}

Error session_open_error(std::string_view session_url, std::string_view cause) {
  // An unparsable URL still yields a message, naming a generic host.
  return Error("could not open a source session at " + written_host(session_url) + ": " + std::string(cause) +
               ". Check that you are online, and run `orvel tamsy me` to confirm the credential is still good.");
}

SessionSocket::SessionSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionSocket::SessionSocket(SessionSocket&&) noexcept = default;
SessionSocket& SessionSocket::operator=(SessionSocket&&) noexcept = default;
SessionSocket::~SessionSocket() = default;

asio::awaitable<Result<SessionSocket>> SessionSocket::open(std::string url, std::string token,
                                                          std::string_view trust_roots) {
  // Bad URLs and unusable tokens are refused here, before any coroutine starts.
  auto endpoint = endpoint_of(url);
  if (!endpoint)
    return async::ready(Result<SessionSocket>(
        std::move(endpoint).error().context("build the source session upgrade request")));
  if (!usable_header_value(token))
    return async::ready(Result<SessionSocket>(Error("the stored Orvel credential is not a usable header value")));
  return open_endpoint(std::make_unique<SessionOpening>(
      SessionOpening{std::move(url), std::move(*endpoint), "Bearer " + token, trust_roots}));
}

// `opening` lives in the coroutine frame, so the URL and trust roots stay valid across every
// suspension.
asio::awaitable<Result<SessionSocket>> SessionSocket::open_endpoint(std::unique_ptr<SessionOpening> opening) {
  Endpoint& endpoint = opening->endpoint;
  beast::error_code ec;
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto endpoints = co_await resolver.async_resolve(endpoint.connect_to, endpoint.port,
                                                   asio::redirect_error(asio::use_awaitable, ec));
  // Resolution failures carry only their text into the open error.
  if (ec) co_return session_open_error(opening->url, ec.message());
  // g++ 12: see lib/base/async/COROUTINES.md, rule 4.
  asio::awaitable<OpenedSession> layers =
      endpoint.tls ? open_tls_session(std::move(endpoints), std::move(endpoint), std::move(opening->authorization),
                                      opening->trust_roots)
                   : open_plain_session(std::move(endpoints), std::move(endpoint), std::move(opening->authorization));
  OpenedSession impl = co_await std::move(layers);
  if (!impl) co_return session_open_error(opening->url, impl.error().message());
  co_return SessionSocket(std::move(*impl));
}

asio::awaitable<Status> SessionSocket::send_frame(source::SourceFrameV1 frame) {
  Result<EncodedFrame> encoded = EncodedFrame::of(frame);
  // An encoding failure returns before anything reaches the connection.
  if (!encoded) return async::ready(Status(std::move(encoded).error()));
  return send_encoded(std::move(*encoded));
}

asio::awaitable<Status> SessionSocket::send_encoded(EncodedFrame frame) {
  return write_message(impl_, std::move(frame).take());
}

// `impl` is taken by value, so the connection outlives a socket moved or destroyed while the write
// waits.
asio::awaitable<Status> SessionSocket::write_message(std::shared_ptr<Impl> impl, std::string text) {
  if (beast::error_code ec = co_await impl->write_text(text))
    co_return Error(ec.message()).context("send on the source session");
  co_return Status();
}

asio::awaitable<Result<std::optional<source::SourceFrameV1>>> SessionSocket::receive_frame() {
  using Received = Result<std::optional<source::SourceFrameV1>>;
  // After the end, no read is attempted.
  if (impl_->ended) return async::ready(Received(std::nullopt));
  return read_message(impl_);
}

asio::awaitable<Result<std::optional<source::SourceFrameV1>>> SessionSocket::read_message(
    std::shared_ptr<Impl> impl) {
  beast::flat_buffer buffer;
  bool text = false;
  // Beast answers pings and the host's close itself, and hands over only
  // whole data messages, so one read is one message.
  beast::error_code ec = co_await impl->read(buffer, text);
  co_return received_message(*impl, ec, buffer, text);
}

SessionSocket::State SessionSocket::state() const {
  // A read host close outranks the connection's open state, so a close handshake still under way
  // reports `closed_by_host`.
  if (impl_->host_closed) return State::closed_by_host;
  return impl_->is_open() ? State::open : State::broken;
}

std::optional<std::chrono::steady_clock::time_point> SessionSocket::failed_at() const { return impl_->failed_at(); }

std::optional<std::chrono::steady_clock::time_point> SessionSocket::host_closed_at() const {
  // `host_closed_at` is only meaningful once `host_closed` is set.
  if (!impl_->host_closed) return std::nullopt;
  return impl_->host_closed_at;
}

asio::awaitable<void> SessionSocket::close(std::chrono::steady_clock::time_point by) {
  // The local copy keeps `Impl` alive for the whole close, even if the socket is moved away
  // meanwhile.
  std::shared_ptr<Impl> impl = impl_;
  co_await impl->close(by);
}

void SessionSocket::shut() { impl_->shut(); }

}  // namespace orvel::tamsy

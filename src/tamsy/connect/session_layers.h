#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "lib/base/error.h"
#include "src/tamsy/connect/transport.h"

/// What `SessionSocket` stands on: the stream interface and the two ways to
/// open one. Each carrier connects in a unit of its own (transport_plain.cc,
/// transport_tls.cc) and hands its stream to the one WebSocket of
/// websocket_layer.cc, so that Beast's WebSocket is compiled only once.
namespace orvel::tamsy {

/// Where the session URL points, taken from its authority.
struct SessionEndpoint {
  bool tls = false;
  std::string host;        // as written, an IPv6 address in brackets
  std::string connect_to;  // the same without brackets
  std::string port;
  std::string host_header;  // host[:port] as written
  std::string target;
};

/// What opening a session owns.
/// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct SessionOpening {
  std::string url;
  SessionEndpoint endpoint;
  std::string authorization;
  std::string_view trust_roots;
};

/// The stream behind a `SessionSocket`, whatever its layers.
class SessionSocket::Impl {
 public:
  virtual ~Impl() = default;
  virtual boost::asio::awaitable<boost::beast::error_code> write_text(std::string_view text) = 0;
  /// One whole message into `buffer`; `text` tells its type.
  virtual boost::asio::awaitable<boost::beast::error_code> read(boost::beast::flat_buffer& buffer, bool& text) = 0;
  /// Closes, the connection gone by `by` at the latest.
  virtual boost::asio::awaitable<void> close(std::chrono::steady_clock::time_point by) = 0;
  virtual void shut() = 0;
  /// Whether the WebSocket still carries messages both ways: false from the
  /// start of a close handshake, either side's, and after a failure.
  virtual bool is_open() const = 0;
  /// When a read or a write on the connection first failed, if one did.
  virtual std::optional<std::chrono::steady_clock::time_point> failed_at() = 0;

  /// The read side has reported its end or its failure.
  bool ended = false;
  /// The host's close message came; set from inside the read that takes it,
  /// before that read has answered the close and completed.
  bool host_closed = false;
  /// When it came.
  std::chrono::steady_clock::time_point host_closed_at;
};

using OpenedSession = Result<std::shared_ptr<SessionSocket::Impl>>;

/// Connects to one of `endpoints` and upgrades to a WebSocket over TCP.
boost::asio::awaitable<OpenedSession> open_plain_session(boost::asio::ip::tcp::resolver::results_type endpoints,
                                                         SessionEndpoint e, std::string authorization);

/// The same over TLS that trusts only the PEM certificates of `trust_roots`.
boost::asio::awaitable<OpenedSession> open_tls_session(boost::asio::ip::tcp::resolver::results_type endpoints,
                                                       SessionEndpoint e, std::string authorization,
                                                       std::string_view trust_roots);

}  // namespace orvel::tamsy

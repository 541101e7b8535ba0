#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/frame.h"
#include "src/tamsy/connect/encoded_frame.h"

/// The WebSocket of `tamsy connect`: everything between a frame value and
/// the socket. Beast and Asio's TLS stay in transport*.cc and
/// websocket_layer.cc, so that the session loop and its tests compile
/// without them.
namespace orvel::tamsy {

struct SessionEndpoint;
struct SessionOpening;

/// How long the end of a session may take once it is under way: a close,
/// the host's or the client's, until the connection is gone; a send that a
/// Ctrl-C waits for; the work still running when the command ends.
inline constexpr auto kCloseBound = std::chrono::seconds(3);

/// The session URL on the host that serves `base_url` (the Tamsy base URL):
/// the WebSocket form of its scheme, the path "/v1/tamsy/session", no query
/// or fragment; user information and port as they were.
Result<std::string> session_url(std::string_view base_url);

/// The one error of a session that could not be opened: where, why (as
/// text only) and what the user can do about it.
Error session_open_error(std::string_view session_url, std::string_view cause);

/// One open source session. Only the session loop uses it: one send and one
/// receive may be pending at the same time, never two of either.
class SessionSocket {
 public:
  /// Connects to `url` (a `session_url`) with "Authorization: Bearer
  /// <token>". TLS trusts only the PEM certificates of `trust_roots` and
  /// checks that the host's certificate names the URL's host.
  static boost::asio::awaitable<Result<SessionSocket>> open(std::string url, std::string token,
                                                           std::string_view trust_roots);

  SessionSocket(SessionSocket&&) noexcept;
  SessionSocket& operator=(SessionSocket&&) noexcept;
  ~SessionSocket();

  /// Validates, encodes and sends one frame as one text message. A frame
  /// that is refused before sending leaves the session usable.
  boost::asio::awaitable<Status> send_frame(plexa::source::SourceFrameV1 frame);
  /// Sends a frame encoded before as one text message, its text as it is.
  boost::asio::awaitable<Status> send_encoded(EncodedFrame frame);

  /// The host's next valid frame, or none once the host has closed the
  /// session. After the end or a failure, every call reports the end at once.
  /// The frame is taken off the connection only when this call completes,
  /// so the operation must not be abandoned halfway: a reader that may be
  /// interrupted runs it in a task of its own.
  boost::asio::awaitable<Result<std::optional<plexa::source::SourceFrameV1>>> receive_frame();

  /// Sends a close message without status code or reason and waits for the
  /// host's answer, at most until `by` (or the close bound from the host's
  /// close, when that came first and ends sooner); failures are of no
  /// interest at that point. A host's close is answered the same way, as
  /// soon as it is read.
  boost::asio::awaitable<void> close(std::chrono::steady_clock::time_point by);

  /// Shuts the connection at once, without a close handshake: every
  /// operation still pending ends with a failure. For a host that reads
  /// nothing, whose sends would otherwise wait for ever.
  void shut();

  /// Where the connection stands, which tells what a failed send means.
  enum class State {
    /// Messages still go both ways: a send that failed was refused before
    /// anything left.
    open,
    /// The host's close message has been read, though the close handshake
    /// may still be under way, or the read side ended cleanly.
    closed_by_host,
    /// No longer open, and the host's close has not been read (yet): what
    /// a pending receive still reports tells a close on its way from a
    /// connection that broke.
    broken,
  };
  State state() const;
  /// When the host's close message came, once it did: the end it began is
  /// bounded from then on.
  std::optional<std::chrono::steady_clock::time_point> host_closed_at() const;
  /// When a read or a write first failed, the connection's own end included:
  /// an end that began there is bounded from then on.
  std::optional<std::chrono::steady_clock::time_point> failed_at() const;

  class Impl;

 private:
  explicit SessionSocket(std::shared_ptr<Impl> impl);
  // The waiting halves of `open`, the sends and `receive_frame`, which
  // refuse at once, without a coroutine, what they can refuse up front.
  static boost::asio::awaitable<Result<SessionSocket>> open_endpoint(std::unique_ptr<SessionOpening> opening);
  static boost::asio::awaitable<Status> write_message(std::shared_ptr<Impl> impl, std::string text);
  static boost::asio::awaitable<Result<std::optional<plexa::source::SourceFrameV1>>> read_message(
      std::shared_ptr<Impl> impl);
  // Shared with the operations in flight, so that moving the socket while a
  // receive waits is harmless.
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvel::tamsy

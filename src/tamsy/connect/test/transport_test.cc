/*
 * Exercises `SessionSocket`, `session_url` and `session_open_error` against a real WebSocket peer
 * on 127.0.0.1. `Peer` accepts one TCP connection on its own thread, may wrap it in TLS or refuse
 * the upgrade with an HTTP status, and records the Authorization header and request target. It
 * then runs the test's script through the `PeerConnection` interface. `with_session` opens a
 * session inside `block_on`, runs the test body, and closes the socket within `kCloseBound`. Tests
 * cover URL mapping, header checks, frame encoding and size limits, receive outcomes, close
 * behavior, TLS trust, and a greeting exchanged with `FakeTamsyHost`.
 */
#include "src/tamsy/connect/transport.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "lib/base/async/ready.h"
#include "lib/plexa-protocol/source/frame.h"
#include "src/program/block_on.h"
#include "src/tamsy/connect/frame_limit.h"
#include "test/support/fake_tamsy_host.h"
#include "test/support/frame_builders.h"
#include "test/support/test_authority.h"

namespace orvel::tamsy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace source = plexa::source;
using asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// The host's side of one connection, as a script sees it.
class PeerConnection {
 public:
  // Scripts are written once against this interface and run unchanged over a plain or a TLS
  // stream.
  virtual ~PeerConnection() = default;
  /// The next data message, or none once the client closed.
  virtual std::optional<std::string> read() = 0;
  // `text = false` sends a binary message, which the receive tests use to show the client refuses
  // it.
  virtual void write(const std::string& message, bool text = true) = 0;
  virtual void ping() = 0;
  virtual void close() = 0;
  /// The client's close frame, once `read` saw it.
  virtual websocket::close_reason close_reason() = 0;
  /// How the last `read` that found no message ended.
  virtual beast::error_code end() = 0;
};

// Holds the stream by reference, so it lives only inside `upgrade`, where that stream is built.
template <class Stream>
class PeerConnectionOf final : public PeerConnection {
 public:
  explicit PeerConnectionOf(Stream& ws) : ws_(ws) {}
  // Blocks until a data message arrives. Any error, including a received close frame, ends the
  // read, returns none, and is kept for `end()`.
  std::optional<std::string> read() override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Beast answers the client's pings and close frame inside this read. A close ends it with
    // `websocket::error::closed` and leaves the client's frame in `reason()`.
    ws_.read(buffer, ec);
    if (ec) {
      end_ = ec;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  void write(const std::string& message, bool text) override {
    // Sets the frame type before every write, so one binary write does not turn later writes
    // binary.
    ws_.text(text);
    ws_.write(asio::buffer(message));
  }
  // A ping with an empty payload. The client side answers it without surfacing a message.
  void ping() override { ws_.ping({}); }
  void close() override { ws_.close(websocket::close_code::normal); }
  websocket::close_reason close_reason() override { return ws_.reason(); }
  beast::error_code end() override { return end_; }

 private:
  Stream& ws_;
  beast::error_code end_;
};

struct PeerOptions {
  /// Serve TLS with this certificate.
  std::optional<testing::ServerCertificate> tls;
  /// Answer the upgrade with this status instead of accepting it.
  std::optional<unsigned> refuse_with;
};

/// A WebSocket host on 127.0.0.1 for one connection, run from its own
/// thread: it records the upgrade request and then runs the test's script.
class Peer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  // Binding port 0 lets the OS choose a free port, read back in `url()`. `thread_` is declared
  // last, so the thread starts only after the context, acceptor and options it uses are built.
  explicit Peer(Script script, PeerOptions options = {})
      : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        options_(std::move(options)),
        thread_([this, script = std::move(script)] { serve(script); }) {}

  // `accept` would block forever if the client never connected. The knock connects once; the knock
  // socket closes at the end of this block, so the HTTP read or TLS handshake in `serve` fails and
  // is swallowed.
  ~Peer() {
    // A client that never came: knock once so that `accept` returns.
    if (!connected_) {
      // A separate context, because `context_` belongs to the peer thread. A connect error is
      // ignored, since the join follows either way.
      asio::io_context knock_context;
      tcp::socket knock(knock_context);
      beast::error_code ec;
      knock.connect(acceptor_.local_endpoint(), ec);
    }
    finish();
  }

  /// Waits for the script to end. The client's side of a session can be over
  /// before the script has looked at what the last read left behind.
  void finish() {
    // The `joinable` check lets a test call `finish()` and the destructor call it again.
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const {
    return std::string(options_.tls ? "wss" : "ws") + "://127.0.0.1:" +
           std::to_string(acceptor_.local_endpoint().port()) + "/v1/tamsy/session";
  }
  // An atomic, so it is read without the mutex. It is only meaningful once the script has run or
  // after `finish()`.
  bool upgraded() const { return upgraded_; }
  std::string authorization() const {
    // The header and target are written on the peer thread, hence the lock.
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::string target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }

 private:
  template <class Layer>
  void upgrade(Layer& layer, const Script& script) {
    // The HTTP upgrade request is read straight off the layer before any WebSocket object exists.
    // This lets the peer record it and then either refuse it or hand it to `accept`.
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(layer, buffer, request);
    {
      std::lock_guard lock(mutex_);
      authorization_ = std::string(request[beast::http::field::authorization]);
      target_ = std::string(request.target());
    }
    // The refusal carries a small JSON body and echoes the request's HTTP version. Returning drops
    // the connection once the layer goes out of scope.
    if (options_.refuse_with) {
      beast::http::response<beast::http::string_body> refusal(
          static_cast<beast::http::status>(*options_.refuse_with), request.version());
      refusal.body() = R"({"message":"no"})";
      refusal.prepare_payload();
      beast::http::write(layer, refusal);
      return;
    }
    websocket::stream<Layer&> ws(layer);
    // 16 MiB is well above the client's 8 MiB limit, so the peer receives whatever the client
    // sends and only the client's own bound is under test.
    ws.read_message_max(16 * 1024 * 1024);
    // Accepts using the request already read, since it is no longer on the wire.
    ws.accept(request);
    // Set only after `accept` succeeds. A refused upgrade or failed handshake leaves it false,
    // which the tests check.
    upgraded_ = true;
    PeerConnectionOf<websocket::stream<Layer&>> connection(ws);
    script(connection);
  }

  // Any exception ends the connection quietly, and each test judges by what the client side saw.
  void serve(const Script& script) {
    try {
      tcp::socket socket(context_);
      acceptor_.accept(socket);
      connected_ = true;
      if (!options_.tls) return upgrade(socket, script);
      // A TLS server context built from the PEM certificate chain and key of the given
      // certificate.
      asio::ssl::context tls(asio::ssl::context::tls_server);
      tls.use_certificate_chain(asio::buffer(options_.tls->certificate_pem));
      tls.use_private_key(asio::buffer(options_.tls->private_key_pem), asio::ssl::context::pem);
      asio::ssl::stream<tcp::socket&> stream(socket, tls);
      // If the client rejects the certificate, the handshake throws and no upgrade is ever read.
      stream.handshake(asio::ssl::stream_base::server);
      upgrade(stream, script);
    } catch (const std::exception&) {
      // The client went away or refused us; the test judges by its own side.
    }
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  PeerOptions options_;
  // Written on the peer thread and read by the destructor on the test thread.
  std::atomic<bool> connected_ = false;
  std::atomic<bool> upgraded_ = false;
  mutable std::mutex mutex_;
  std::string authorization_;
  std::string target_;
  std::thread thread_;
};

using Received = Result<std::optional<source::SourceFrameV1>>;

/// Opens a session to `peer` and hands it to `use`, on a command runtime.
template <class T>
Result<T> with_session(const Peer& peer, std::function<asio::awaitable<Result<T>>(SessionSocket&)> use,
                       std::string token = "token-1", std::string roots = "") {
  // `block_on` runs the coroutine to completion on this thread, so capturing by reference is fine.
  return block_on([&]() -> asio::awaitable<Result<T>> {
    auto socket = co_await SessionSocket::open(peer.url(), token, roots);
    // A failed open returns its error without any close.
    if (!socket) co_return std::move(socket).error();
    auto result = co_await use(*socket);
    // The close's own outcome is not checked. The body's result is returned whether or not it
    // succeeded.
    co_await socket->close(std::chrono::steady_clock::now() + kCloseBound);
    co_return result;
  });
}

/// Only opens (and closes) a session to `peer`.
Result<bool> open_only(const Peer& peer, std::string token = "token-1", std::string roots = "") {
  // `async::ready` yields an already-completed awaitable, so the session is opened and closed with
  // nothing sent.
  return with_session<bool>(
      peer, [](SessionSocket&) { return async::ready(Result<bool>(true)); }, std::move(token), std::move(roots));
}

/// The sends' errors, one line each ("ok" for a send that went through).
Result<std::string> outcome_of(std::vector<Status> sent) {
  std::string lines;
  // One line per send: "ok", or the error message. Tests compare the whole text.
  for (const Status& s : sent) lines += (s ? std::string("ok") : s.error().message()) + "\n";
  return lines;
}

// `active_jobs` defaults to 0. The tests pass 9000 to get a heartbeat the validator refuses.
source::SourceFrameV1 heartbeat(std::uint32_t active_jobs = 0) {
  source::SourceSessionHeartbeatV1 beat = test_support::make_heartbeat();
  beat.active_jobs = active_jobs;
  return source::SourceFrameV1(source::SourceSessionFrameV1(beat));
}

// The cases show how a base URL maps to the session URL. https becomes wss and http becomes ws,
// while ws and wss are kept. The scheme is matched case-insensitively and the host is lowercased.
// Userinfo, port and IPv6 brackets are kept, and path, query and fragment are replaced by the
// session path.
TEST(SessionUrlTest, MapsTheBaseUrlOntoTheSessionPath) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {
      {"https://tamsy.example/api/base", "wss://tamsy.example/v1/tamsy/session"},
      {"http://127.0.0.1:8080/x?q=1#top", "ws://127.0.0.1:8080/v1/tamsy/session"},
      {"wss://tamsy.example", "wss://tamsy.example/v1/tamsy/session"},
      {"ws://[::1]:9000/", "ws://[::1]:9000/v1/tamsy/session"},
      {"HTTPS://user:pw@Tamsy.Example:444/", "wss://user:pw@tamsy.example:444/v1/tamsy/session"},
  };
  for (const Case& c : cases) {
    auto url = session_url(c.base);
    ASSERT_TRUE(url) << c.base << ": " << url.error().report();
    EXPECT_EQ(*url, c.url) << c.base;
  }
}

// An unsupported scheme is named in the error. Unparseable text gives a fixed message with exactly
// one cause.
TEST(SessionUrlTest, RefusesWhatCannotCarryASession) {
  auto ftp = session_url("ftp://tamsy.example/");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().report(), "Error: the Tamsy base URL uses an unsupported scheme: ftp\n");

  auto garbage = session_url("not a url");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message(), "parse the Tamsy base URL");
  ASSERT_EQ(garbage.error().causes().size(), 1u);
  // The single cause must not contain the "Orvel base URL" phrase.
  EXPECT_THAT(garbage.error().causes().front(), ::testing::Not(HasSubstr("Orvel base URL")));
}

// Only the host is named, without the port and with IPv6 brackets kept. The error has no causes.
TEST(SessionOpenErrorTest, NamesTheHostAsWritten) {
  const std::string tail = ": refused. Check that you are online, and run `orvel tamsy me` to confirm the credential is still good.";
  EXPECT_EQ(session_open_error("wss://tamsy.example:444/v1/tamsy/session", "refused").message(),
            "could not open a source session at tamsy.example" + tail);
  EXPECT_EQ(session_open_error("ws://[::1]:9000/v1/tamsy/session", "refused").message(),
            "could not open a source session at [::1]" + tail);
  EXPECT_TRUE(session_open_error("ws://[::1]:9000/v1/tamsy/session", "refused").causes().empty());
}

// Tabs and UTF-8 bytes pass through into the header verbatim after "Bearer ".
TEST(SessionOpenTest, SendsTheTokenAsABearerCredential) {
  for (std::string token : {std::string("plain-token"), std::string("with\ttab"), std::string("caf\xc3\xa9")}) {
    // One read keeps the peer's side open until the client's close arrives.
    Peer peer([](PeerConnection& host) { host.read(); });
    auto opened = open_only(peer, token);
    ASSERT_TRUE(opened) << opened.error().report();
    EXPECT_EQ(peer.authorization(), "Bearer " + token);
    EXPECT_EQ(peer.target(), "/v1/tamsy/session");
  }
}

TEST(SessionOpenTest, RefusesATokenThatCannotBeAHeaderBeforeConnecting) {
  // The explicit length keeps the embedded NUL in the third token. All three tokens are refused
  // before any connection is made.
  for (std::string token : {std::string("line\nfeed"), std::string("del\x7f"), std::string("nul\0x", 5)}) {
    Peer peer([](PeerConnection&) {});
    auto opened = open_only(peer, token);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().report(), "Error: the stored Orvel credential is not a usable header value\n");
    // No upgrade and an empty target show that nothing reached the peer; its destructor knocks to
    // end the accept.
    EXPECT_FALSE(peer.upgraded());
    EXPECT_EQ(peer.target(), "");
  }
}

TEST(SessionOpenTest, AnUpgradeRefusedByTheHostSaysWhereAndWhatToDo) {
  // The peer answers the upgrade with 401 instead of accepting it.
  Peer peer([](PeerConnection&) {}, PeerOptions{.tls = std::nullopt, .refuse_with = 401});
  auto opened = open_only(peer);
  ASSERT_FALSE(opened);
  // The report includes the host, the status code and its reason phrase, followed by the same
  // advice tail.
  EXPECT_EQ(opened.error().report(),
            "Error: could not open a source session at 127.0.0.1: the host answered the upgrade with HTTP 401 "
            "Unauthorized. Check that you are online, and run `orvel tamsy me` to confirm the credential is "
            "still good.\n");
}

// The expected text shows the compact encoding, fields in declaration order, with `origin` filled
// in as client.
TEST(SessionSocketTest, WritesAClientHeartbeatCompactlyInFieldOrder) {
  std::optional<std::string> seen;
  Peer peer([&](PeerConnection& host) { seen = host.read(); });
  source::SourceSessionHeartbeatV1 beat;
  beat.client_id = "client-1";
  beat.sent_at = "2026-01-31T09:05:00Z";
  auto sent = with_session<bool>(peer, [&](SessionSocket& socket) -> asio::awaitable<Result<bool>> {
    // `ORVEL_CO_TRY` returns the send's error from the coroutine if the send fails.
    ORVEL_CO_TRY(co_await socket.send_frame(source::SourceFrameV1(source::SourceSessionFrameV1(beat))));
    co_return true;
  });
  ASSERT_TRUE(sent) << sent.error().report();
  EXPECT_EQ(seen, R"({"session":{"heartbeat":{"protocol_version":1,"origin":"client","client_id":"client-1",)"
                  R"("sent_at":"2026-01-31T09:05:00Z","active_jobs":0}}})");
}

TEST(SessionSocketTest, RefusesAMalformedFrameAndStaysUsable) {
  std::vector<std::string> seen;
  Peer peer([&](PeerConnection& host) {
    while (auto message = host.read()) seen.push_back(*message);
  });
  auto sent = with_session<std::string>(peer, [&](SessionSocket& socket) -> asio::awaitable<Result<std::string>> {
    std::vector<Status> sent;
    // The first heartbeat is refused by the validator before it is written. The second must still
    // go out on the same socket.
    for (std::uint32_t active_jobs : {9000u, 1u}) sent.push_back(co_await socket.send_frame(heartbeat(active_jobs)));
    co_return outcome_of(std::move(sent));
  });
  ASSERT_TRUE(sent) << sent.error().report();
  EXPECT_THAT(*sent, StartsWith("refusing to send a malformed frame: "));
  EXPECT_THAT(*sent, HasSubstr("active_jobs"));
  EXPECT_THAT(*sent, ::testing::EndsWith("\nok\n"));
  // Only the valid frame reached the peer, so the refused one wrote nothing.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.front(), source::encode_frame(heartbeat(1)));
}

/// A valid model turn whose encoding is exactly `size` bytes.
source::SourceFrameV1 turn_of_size(std::size_t size) {
  source::SourceJobModelTurnV1 turn = test_support::make_model_turn();
  const source::SourceJobMessageV1 sample = turn.messages.front();
  // Encoded size of a turn with `full_messages` messages of 98,304 'a' bytes each, plus one empty
  // last message.
  auto encoded_without_last = [&](std::size_t full_messages) {
    turn.messages.assign(full_messages, sample);
    for (auto& message : turn.messages) message.content.assign(98304, 'a');
    turn.messages.push_back(sample);
    turn.messages.back().content.clear();
    return source::encode_frame(source::SourceFrameV1(source::SourceJobFrameV1(turn))).size();
  };
  // A starting guess that stays below the needed count. With the 8 MiB limit, 8,388,608 / 98,400
  // gives 85.
  std::size_t full = size / 98400;
  while (size - encoded_without_last(full) > 98304) ++full;
  std::size_t base = encoded_without_last(full);
  // Each 'b' adds one byte to the encoding, so filling the last message with `size - base` of them
  // makes the frame exactly `size` bytes.
  turn.messages.back().content.assign(size - base, 'b');
  return source::SourceFrameV1(source::SourceJobFrameV1(turn));
}

TEST(SessionSocketTest, SendsUpToExactlyTheMessageLimit) {
  std::vector<std::size_t> sizes;
  Peer peer([&](PeerConnection& host) {
    while (auto message = host.read()) sizes.push_back(message->size());
  });
  const std::vector<source::SourceFrameV1> frames = {
      turn_of_size(kSessionFrameLimit), turn_of_size(kSessionFrameLimit + 1), heartbeat()};
  // Both frames pass the validator, so refusing the second comes from the size check alone.
  ASSERT_TRUE(source::validate_frame(frames[0]));
  ASSERT_TRUE(source::validate_frame(frames[1]));
  auto sent = with_session<std::string>(peer, [&](SessionSocket& socket) -> asio::awaitable<Result<std::string>> {
    std::vector<Status> sent;
    for (const source::SourceFrameV1& frame : frames) sent.push_back(co_await socket.send_frame(frame));
    co_return outcome_of(std::move(sent));
  });
  ASSERT_TRUE(sent) << sent.error().report();
  // The frame of exactly the limit goes out, one byte more is refused, and the socket still sends
  // the heartbeat after it.
  EXPECT_EQ(*sent, "ok\nrefusing to send a frame larger than the session's 8 MiB limit\nok\n");
  EXPECT_THAT(sizes, ::testing::ElementsAre(kSessionFrameLimit, source::encode_frame(heartbeat()).size()));
}

// A frame encoded before is refused up front as the frame itself would be,
// and once made goes out as its text.
TEST(SessionSocketTest, SendsAnEncodedFrameAsItIs) {
  // `EncodedFrame` applies the validator and the size limit when it is made. A value that exists
  // is already fit to send.
  Result<EncodedFrame> malformed = EncodedFrame::of(heartbeat(9000));
  ASSERT_FALSE(malformed);
  EXPECT_THAT(malformed.error().message(), StartsWith("refusing to send a malformed frame: "));
  const source::SourceFrameV1 over = turn_of_size(kSessionFrameLimit + 1);
  // Job frames go through `of_job` and are held to the same size limit as other frames.
  Result<EncodedFrame> too_large = EncodedFrame::of_job(std::get<source::SourceJobFrameV1>(over));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), kFrameOverLimitText);

  Result<EncodedFrame> beat = EncodedFrame::of(heartbeat(1));
  Result<EncodedFrame> turn = EncodedFrame::of_job(source::SourceJobFrameV1(test_support::make_model_turn()));
  ASSERT_TRUE(beat);
  ASSERT_TRUE(turn);
  // `text()` is exactly `encode_frame` of the frame, and `send_encoded` writes it unchanged.
  const std::vector<std::string> texts = {beat->text(), turn->text()};
  EXPECT_EQ(texts[0], source::encode_frame(heartbeat(1)));
  EXPECT_EQ(texts[1], source::encode_frame(source::SourceJobFrameV1(test_support::make_model_turn())));
  std::vector<std::string> seen;
  Peer peer([&](PeerConnection& host) {
    while (auto message = host.read()) seen.push_back(*message);
  });
  auto sent = with_session<std::string>(peer, [&](SessionSocket& socket) -> asio::awaitable<Result<std::string>> {
    std::vector<Status> sent;
    sent.push_back(co_await socket.send_encoded(std::move(*beat)));
    sent.push_back(co_await socket.send_encoded(std::move(*turn)));
    co_return outcome_of(std::move(sent));
  });
  ASSERT_TRUE(sent) << sent.error().report();
  EXPECT_EQ(*sent, "ok\nok\n");
  EXPECT_EQ(seen, texts);
}

TEST(SessionSocketTest, ReceivesEachKindOfMessageAsItsOutcome) {
  const std::string valid = source::encode_frame(heartbeat());
  struct Case {
    const char* name;
    std::string message;
    bool text = true;
    /// Empty when the frame comes through.
    std::string error_start;
  };
  // Trailing whitespace is accepted. A binary message, text that will not parse, a bare kind, an
  // unknown channel and trailing bytes each fail. The last four share one message, distinct from a
  // validator failure. A message over 8 MiB fails at the read itself.
  const Case cases[] = {
      {"valid frame", valid, true, ""},
      {"trailing white space", valid + " \t\r\n", true, ""},
      {"binary", valid, false, "Error: the source session carries text frames; a binary one arrived"},
      {"not JSON", "hello", true, "Error: read a frame this build does not understand"},
      {"bare kind", R"({"job":"cancel"})", true, "Error: read a frame this build does not understand"},
      {"unknown channel", R"({"control":{}})", true, "Error: read a frame this build does not understand"},
      {"trailing bytes", valid + "x", true, "Error: read a frame this build does not understand"},
      {"over the validator's bound", source::encode_frame(heartbeat(9000)), true,
       "Error: received a malformed frame: "},
      {"over 8 MiB", std::string(kSessionFrameLimit + 1, ' '), true, "Error: read from the source session"},
  };
  for (const Case& c : cases) {
    Peer peer([&](PeerConnection& host) {
      // A ping first: it is answered below the transport, which keeps waiting.
      host.ping();
      host.write(c.message, c.text);
      // Reading on keeps the peer alive until the client closes, so a client-side error is not
      // caused by the peer leaving.
      host.read();
    });
    // Each case gets its own peer and session and receives one frame.
    auto received = with_session<std::optional<source::SourceFrameV1>>(
        peer, [](SessionSocket& socket) { return socket.receive_frame(); });
    if (c.error_start.empty()) {
      ASSERT_TRUE(received) << c.name << ": " << received.error().report();
      ASSERT_TRUE(received->has_value()) << c.name;
      EXPECT_EQ(**received, heartbeat()) << c.name;
    } else {
      ASSERT_FALSE(received) << c.name;
      EXPECT_THAT(received.error().report(), StartsWith(c.error_start)) << c.name;
    }
  }
}

// The host's close ends the session, and is answered with a close of no
// code or reason: none of the client's to give, nor the host's to echo.
TEST(SessionSocketTest, TheHostClosingEndsTheSessionForGood) {
  // Set on the peer thread and read only after `finish()` joins it.
  std::optional<websocket::close_reason> answer;
  Peer peer([&](PeerConnection& host) {
    // Beast's `close` sends the host's close frame, then waits for the client's answer, which
    // `close_reason` then holds.
    host.close();
    answer = host.close_reason();
  });
  auto ends = with_session<int>(peer, [](SessionSocket& socket) -> asio::awaitable<Result<int>> {
    int ends = 0;
    // Two receives after the host's close both yield an empty optional, so the end persists.
    for (int i = 0; i < 2; ++i) {
      auto received = co_await socket.receive_frame();
      if (!received) co_return std::move(received).error();
      if (!received->has_value()) ++ends;
    }
    co_return ends;
  });
  ASSERT_TRUE(ends) << ends.error().report();
  EXPECT_EQ(*ends, 2);
  // Joins the peer thread before reading `answer`.
  peer.finish();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->code, websocket::close_code::none);
  EXPECT_TRUE(answer->reason.empty());
}

TEST(SessionSocketTest, AReadFailureIsReportedOnceThenTheEnd) {
  // The client's read fails on a message over its 8 MiB limit.
  Peer peer([](PeerConnection& host) { host.write(std::string(kSessionFrameLimit + 1, ' ')); });
  auto outcome = with_session<bool>(peer, [](SessionSocket& socket) -> asio::awaitable<Result<bool>> {
    auto failed = co_await socket.receive_frame();
    auto after = co_await socket.receive_frame();
    // True only if the first receive failed and the second reported a clean end, so the failure is
    // reported once.
    co_return !failed && after && !after->has_value();
  });
  ASSERT_TRUE(outcome) << outcome.error().report();
  EXPECT_TRUE(*outcome);
}

// What the session loop asks after a failed send: whether it was refused
// with the connection still open, came after the host's close, or met a
// connection that broke without one.
TEST(SessionSocketTest, ItsStateTellsWhatAFailedSendMet) {
  using State = SessionSocket::State;
  struct Case {
    const char* name;
    Peer::Script host;
    /// Read until the end or a failure before sending.
    bool read_first;
    State after;
  };
  const Case cases[] = {
      {"a malformed frame", [](PeerConnection& host) { host.read(); }, false, State::open},
      {"the host closed", [](PeerConnection& host) { host.close(); }, true, State::closed_by_host},
      // The connection goes down with no close message.
      {"the host vanished", [](PeerConnection&) {}, true, State::broken},
  };
  for (const Case& c : cases) {
    Peer peer(c.host);
    auto state = with_session<State>(peer, [&](SessionSocket& socket) -> asio::awaitable<Result<State>> {
      if (c.read_first) {
        // Stops at the end of the session, and also on a receive error, which fails the `while`
        // condition.
        while (auto received = co_await socket.receive_frame()) {
          if (!received->has_value()) break;
        }
      }
      // With the connection open, a 9000 heartbeat is refused by the validator. In the other cases
      // a valid heartbeat fails because the connection is gone.
      EXPECT_FALSE(co_await socket.send_frame(heartbeat(c.after == State::open ? 9000 : 1))) << c.name;
      co_return socket.state();
    });
    ASSERT_TRUE(state) << c.name << ": " << state.error().report();
    EXPECT_EQ(*state, c.after) << c.name;
  }
}

TEST(SessionSocketTest, ClosesWithoutACode) {
  std::optional<websocket::close_reason> reason;
  Peer peer([&](PeerConnection& host) {
    // Drains until the client's close frame arrives, then records its code and reason.
    while (host.read()) {
    }
    reason = host.close_reason();
  });
  ASSERT_TRUE(open_only(peer));
  peer.finish();
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(reason->code, websocket::close_code::none);
  EXPECT_TRUE(reason->reason.empty());
}

TEST(SessionTlsTest, TrustsOnlyTheGivenRootsForTheUrlsHost) {
  testing::TestAuthority authority;
  testing::TestAuthority stranger;
  struct Case {
    const char* name;
    testing::ServerCertificate certificate;
    bool opens;
  };
  // Only the given root is trusted, and the certificate's name must match the URL's host, here the
  // IP address.
  const Case cases[] = {
      {"certificate for the address", authority.issue("IP:127.0.0.1"), true},
      {"certificate for another name", authority.issue("DNS:tamsy.example"), false},
      {"certificate from an unknown authority", stranger.issue("IP:127.0.0.1"), false},
  };
  for (const Case& c : cases) {
    Peer peer([](PeerConnection& host) { host.read(); }, PeerOptions{.tls = c.certificate, .refuse_with = {}});
    // The roots argument is the PEM of `authority`, so `stranger`'s certificates have no trusted
    // issuer.
    auto opened = open_only(peer, "token-1", authority.root_pem());
    EXPECT_EQ(opened.ok(), c.opens) << c.name << (opened ? "" : opened.error().report());
    // The message is checked only when a failure was both expected and seen. An unexpected open is
    // already flagged above.
    if (!c.opens && !opened) {
      EXPECT_THAT(opened.error().message(), StartsWith("could not open a source session at 127.0.0.1: ")) << c.name;
      EXPECT_THAT(opened.error().message(), HasSubstr("certificate verify failed")) << c.name;
    }
    // A rejected certificate stops the handshake, so the peer never sees an upgrade.
    EXPECT_EQ(peer.upgraded(), c.opens) << c.name;
  }
}

// The close runs the whole way down: close frames, TLS close_notify both
// ways, then TCP. A close that skipped TLS's own would leave the host
// with a truncated stream instead of a closed WebSocket.
TEST(SessionTlsTest, SendsOverTlsAndClosesTheTlsStreamCleanly) {
  testing::TestAuthority authority;
  std::vector<std::string> messages;
  beast::error_code end;
  Peer peer(
      [&](PeerConnection& host) {
        while (auto message = host.read()) messages.push_back(*message);
        // `websocket::error::closed` means the read ended on a proper close frame, not on a
        // truncated TLS stream.
        end = host.end();
      },
      PeerOptions{.tls = authority.issue("IP:127.0.0.1"), .refuse_with = {}});
  auto sent = with_session<bool>(
      peer,
      [](SessionSocket& socket) -> asio::awaitable<Result<bool>> {
        Status beat = co_await socket.send_frame(heartbeat(3));
        if (!beat) co_return beat.error();
        co_return true;
      },
      "token-1", authority.root_pem());
  ASSERT_TRUE(sent) << sent.error().report();
  // Joins the peer before reading `messages` and `end`, which its thread wrote.
  peer.finish();
  EXPECT_THAT(messages, ::testing::ElementsAre(source::encode_frame(heartbeat(3))));
  EXPECT_EQ(end, beast::error_code(websocket::error::closed)) << end.message();
}

TEST(SessionSocketTest, GreetsTheTamsyHostAndIsAccepted) {
  testing::FakeTamsyHost host;
  // The host announces this interval in its accept frame, which the test reads back.
  host.set_heartbeat_interval_seconds(7);
  auto accepted = block_on([&]() -> asio::awaitable<Result<std::optional<source::SourceFrameV1>>> {
    auto socket = co_await SessionSocket::open(host.session_url(), "token-1", "");
    if (!socket) co_return std::move(socket).error();
    // Hello goes first, its answer is read, and then a heartbeat is sent.
    Status hello = co_await socket->send_frame(source::SourceSessionFrameV1(test_support::make_hello()));
    auto answer = co_await socket->receive_frame();
    Status beat = co_await socket->send_frame(heartbeat(2));
    // The close runs before any error is checked, so the session is closed either way.
    co_await socket->close(std::chrono::steady_clock::now() + kCloseBound);
    // Returns the hello's error if it failed, otherwise the heartbeat's.
    if (!hello || !beat) co_return hello ? beat.error() : hello.error();
    co_return answer;
  });
  ASSERT_TRUE(accepted) << accepted.error().report();
  ASSERT_TRUE(accepted->has_value());
  const auto& session = std::get<source::SourceSessionFrameV1>(**accepted);
  EXPECT_EQ(std::get<source::SourceSessionAcceptV1>(session).heartbeat_interval_seconds, 7u);

  // The host saw the client's close, and that close carried no code.
  ASSERT_TRUE(host.wait_for_client_close());
  EXPECT_FALSE(host.client_close().had_code);
  ASSERT_TRUE(host.upgrade_request().has_value());
  EXPECT_EQ(host.upgrade_request()->header("authorization"), "Bearer token-1");
  auto messages = host.client_messages();
  ASSERT_EQ(messages.size(), 2u);
  // The host checked each message, and both must be valid and match the encodings of what was
  // sent.
  for (const auto& message : messages) EXPECT_TRUE(message.valid) << message.text;
  EXPECT_EQ(messages[0].text, source::encode_frame(source::SourceSessionFrameV1(test_support::make_hello())));
  EXPECT_EQ(messages[1].text, source::encode_frame(heartbeat(2)));
}

}  // namespace
}  // namespace orvel::tamsy

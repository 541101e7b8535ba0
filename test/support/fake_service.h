#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvel::testing {

/// One request as the fake received it, so that a test can assert exactly
/// what the client put on the wire.
struct RecordedRequest {
  std::string method;
  /// The request target's path, still percent-encoded as sent.
  std::string path;
  /// Everything after '?', as sent; absent when the target had no '?'.
  std::optional<std::string> query;
  /// Header lines in the order and letter case received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// When the whole request had arrived, for tests of how often a client asks.
  std::chrono::steady_clock::time_point arrived{};
  /// The connection it came on, numbered from 1 in the order accepted: a
  /// request on a connection of its own has a number no other request has.
  std::size_t connection = 0;

  /// The first header of `name` (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  /// Header names in the order received, lower-cased.
  std::vector<std::string> header_names() const;
};

/// One piece of a streamed reply: written after `delay`, then flushed.
struct StreamPart {
  std::string bytes;
  std::chrono::milliseconds delay{0};
  /// When valid, also waited for (a test's go-ahead) before the piece is
  /// written; a fake being dropped stops waiting.
  std::shared_future<void> go_ahead{};
};

/// What the fake answers to one method and path.
struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Waited before anything is written (a stalling service).
  std::chrono::milliseconds delay{0};
  /// Close the connection without writing a byte.
  bool close_without_reply = false;
  /// Write the head and this many bytes of `body`, announce the whole
  /// length, then close: a reply cut short.
  std::optional<std::size_t> cut_body_after;
  /// Sent as a chunked body, one chunk per part, instead of `body`.
  std::vector<StreamPart> chunks;
  /// After the last part, close the connection instead of ending the body.
  bool drop_inside_body = false;
  /// Written in place of the status line "HTTP/1.1 <status> <reason>"
  /// (without its CRLF): a line spaced or worded otherwise.
  std::optional<std::string> status_line;
  /// Say "Connection: close" and close the connection after the reply.
  bool close_after = false;
  /// Sent as a chunked body of this many blanks instead of `body`, as fast
  /// as the client reads; `kEndless` never ends while the client reads.
  std::optional<std::size_t> blank_chunks;
  static constexpr std::size_t kEndless = static_cast<std::size_t>(-1);

  static FakeReply json(int status, std::string body);
  static FakeReply text(int status, std::string body);
  /// A server-sent-event stream: `events` are written as chunks, one by one.
  static FakeReply event_stream(std::vector<StreamPart> events);
  /// A redirect to `location`.
  static FakeReply redirect(int status, std::string location);
  /// A JSON reply whose chunked body is `bytes` blanks (or endless).
  static FakeReply oversized(std::size_t bytes);
};

/// An HTTP/1.1 service on 127.0.0.1, on a free port, answering from its own
/// thread with what the test scripted for each method and path and recording
/// every request. Connections are kept alive as a real service would, so
/// clients that reuse connections are exercised too.
class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  /// "http://127.0.0.1:<port>".
  std::string base_url() const;
  std::uint16_t port() const { return port_; }

  /// Scripts the reply to `method` on `path` (the target without its query,
  /// as sent). A later call replaces an earlier one; an unscripted request
  /// gets 404 with a JSON `message`.
  void on(std::string method, std::string path, FakeReply reply);
  /// Answers `method` on `path` by calling `handler` with each request (on
  /// the fake's thread), for services whose reply depends on what was sent.
  /// Takes precedence over a scripted reply to the same route.
  using Handler = std::function<FakeReply(const RecordedRequest&)>;
  void on_request(std::string method, std::string path, Handler handler);
  /// Hands a WebSocket upgrade request for `path` over to `handler` (on
  /// the fake's thread) with the connection's socket: the handler answers
  /// the upgrade itself and owns the conversation until it returns; then
  /// the fake closes the socket. The request is recorded like any other.
  /// Dropping the fake shuts the socket down, which ends a handler's reads.
  using UpgradeHandler = std::function<void(int fd, const RecordedRequest&)>;
  void on_upgrade(std::string path, UpgradeHandler handler);

  /// Answers `method` on `path` with `replies` in turn; the last one then
  /// repeats (a service handing out pages, or failing after a few).
  void on_sequence(std::string method, std::string path, std::vector<FakeReply> replies);
  /// Calls `hook` (on the fake's thread) when the head of a request for
  /// `method` on `path` has arrived, before its body is read: a test that
  /// changes a file while the client is sending it.
  using HeadHook = std::function<void(const RecordedRequest&)>;
  void on_head(std::string method, std::string path, HeadHook hook);
  /// Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  /// Requests whose connection ended before the body their Content-Length
  /// announced had arrived, with what did arrive; they are not among
  /// `requests` and were not answered.
  std::vector<RecordedRequest> broken_off() const;
  /// The last request; fails the calling test when there was none.
  RecordedRequest last_request() const;
  std::size_t request_count() const;

 private:
  void accept_loop();
  void serve(int fd, std::size_t connection);
  void reply(int fd, const FakeReply& r, bool head_only);
  bool wait_or_stop(std::chrono::milliseconds delay);
  bool wait_or_stop(const std::shared_future<void>& go_ahead);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, FakeReply> routes_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::map<std::string, UpgradeHandler> upgrade_handlers_;
  std::map<std::pair<std::string, std::string>, HeadHook> head_hooks_;
  std::vector<RecordedRequest> requests_;
  std::vector<RecordedRequest> broken_off_;
  std::vector<int> connections_;
  std::size_t accepted_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace orvel::testing

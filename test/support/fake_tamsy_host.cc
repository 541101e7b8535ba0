#include "test/support/fake_tamsy_host.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "test/support/frame_builders.h"

namespace orvel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace source = plexa::source;
using asio::ip::tcp;

/// One accepted session. Its io_context runs on the fake service's thread
/// for the connection; the test thread reaches the socket only by posting
/// to it, since a WebSocket stream serves one thread at a time.
class FakeTamsyHost::Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(int fd) : ws(context) {
    // The fake service closes its own descriptor once the handler returns.
    ws.next_layer().assign(tcp::v4(), ::dup(fd));
    // Larger than the client's limit, so that what the client must never
    // send can still be seen here.
    ws.read_message_max(64 * 1024 * 1024);
  }

  void post_write(std::string message, bool text) {
    post([message = std::move(message), text](Session& self) mutable {
      // After its close the host sends nothing more; a write begun then
      // would also run beside the close's own.
      if (self.closed) return;
      self.outgoing.push_back({std::move(message), text});
      if (self.outgoing.size() == 1) self.write_next();
    });
  }
  void post_close_keeping_connection() {
    post([](Session& self) {
      self.outgoing.push_back({std::string(), false, true});
      if (self.outgoing.size() == 1) self.write_next();
    });
  }
  void post_stop_reading() {
    post([](Session& self) {
      self.reading = false;
      self.hold();
    });
  }
  void post_release() {
    post([](Session& self) {
      self.released = true;
      self.held.cancel();
    });
  }

  // A close message written past Beast, which would answer the client's
  // reply by ending the connection: its read goes (no write is under way
  // now, they go one at a time), and what the client sends from now on is
  // read and dropped.
  // With `drop_after`, the connection ends that long after the close left.
  void close_keeping_connection(std::optional<std::chrono::milliseconds> drop_after = std::nullopt) {
    static constexpr std::array<char, 4> kNormalClose = {'\x88', '\x02', '\x03', '\xe8'};
    closed = true;
    reading = false;
    beast::error_code ignored;
    ws.next_layer().cancel(ignored);
    hold();
    asio::async_write(ws.next_layer(), asio::buffer(kNormalClose),
                      [self = shared_from_this(), drop_after](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        self->drop_what_comes();
                        if (drop_after) self->drop_once_delivered(*drop_after);
                      });
  }

  // Ends the connection `after` the close has reached the client. Ended
  // while the close still waits in this side's buffers, the connection's
  // reset would discard it, and no client could know of it.
  void drop_once_delivered(std::chrono::milliseconds after) {
    int unsent = 0;
    if (::ioctl(ws.next_layer().native_handle(), SIOCOUTQ, &unsent) == 0 && unsent > 0) {
      drop_timer.expires_after(std::chrono::milliseconds(10));
      drop_timer.async_wait([self = shared_from_this(), after](beast::error_code ec) {
        if (!ec) self->drop_once_delivered(after);
      });
      return;
    }
    drop_timer.expires_after(after);
    drop_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->drop();
    });
  }
  // The host's end of the connection, as close(2) would make it: a FIN,
  // then a reset for whatever the client still sends. The fake service
  // still holds the descriptor, so closing this one alone would not end it.
  void drop() {
    reading = false;
    beast::error_code ignored;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    hold();
  }
  void post_drop() {
    post([](Session& self) { self.drop(); });
  }
  void post_close_then_drop(std::chrono::milliseconds after) {
    post([after](Session& self) {
      self.outgoing.push_back({std::string(), false, true, after});
      if (self.outgoing.size() == 1) self.write_next();
    });
  }
  void post_ping() {
    post([](Session& self) { self.ws.async_ping({}, [keep = self.shared_from_this()](beast::error_code) {}); });
  }
  void post_close() {
    post([](Session& self) {
      self.ws.async_close(websocket::close_code::normal, [keep = self.shared_from_this()](beast::error_code) {});
    });
  }
  void post_reset() {
    post([](Session& self) {
      // Dissolving an established connection sends a reset at once; the
      // fake service still holds the descriptor, so closing alone would not.
      sockaddr unspecified{};
      unspecified.sa_family = AF_UNSPEC;
      auto& socket = self.ws.next_layer();
      (void)::connect(socket.native_handle(), &unspecified, sizeof unspecified);
      beast::error_code ignored;
      socket.close(ignored);
    });
  }

  asio::io_context context;
  websocket::stream<tcp::socket> ws;
  /// Whether the client's messages are still read; only on the session's thread.
  bool reading = true;
  /// Whether the close message went out past Beast; only on the session's thread.
  bool closed = false;

 private:
  struct Outgoing {
    std::string message;
    bool text = true;
    bool close_keeping_connection = false;
    std::optional<std::chrono::milliseconds> drop_after = std::nullopt;
  };

  void write_next() {
    if (outgoing.front().close_keeping_connection) {
      const std::optional<std::chrono::milliseconds> drop_after = outgoing.front().drop_after;
      outgoing.clear();
      return close_keeping_connection(drop_after);
    }
    ws.text(outgoing.front().text);
    ws.async_write(asio::buffer(outgoing.front().message), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->outgoing.pop_front();
      if (!ec && !self->outgoing.empty()) self->write_next();
    });
  }

  // Keeps the session's thread, and so the connection, until the fake goes
  // (or a minute has passed, should a test end before it could say so).
  void hold() {
    if (released) return;
    held.expires_after(std::chrono::minutes(1));
    held.async_wait([self = shared_from_this()](beast::error_code) {});
  }

  void drop_what_comes() {
    ws.next_layer().async_read_some(asio::buffer(dropped), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drop_what_comes();
    });
  }

  // What the test thread asks of the session runs on its thread. The task
  // holds the session weakly: one posted after the session's thread has
  // stopped running is never run, and a strong hold from the session's own
  // queue would keep it, its socket and its thread's context for good.
  template <class Task>
  void post(Task task) {
    asio::post(context, [weak = weak_from_this(), task = std::move(task)]() mutable {
      if (std::shared_ptr<Session> self = weak.lock()) task(*self);
    });
  }

  std::deque<Outgoing> outgoing;
  asio::steady_timer held{context};
  asio::steady_timer drop_timer{context};
  bool released = false;
  std::array<char, 16 * 1024> dropped{};
};

/// TLS in front of the fake service: each connection is decrypted on the
/// front's own thread and relayed, byte for byte, to the service's port.
class FakeTamsyHost::TlsFront {
 public:
  TlsFront(std::uint16_t target, const ServerCertificate& first, const ServerCertificate& later)
      : target_(target),
        first_(context_for(first)),
        later_(context_for(later)),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsFront() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Context = std::shared_ptr<asio::ssl::context>;

  class Relay : public std::enable_shared_from_this<Relay> {
   public:
    Relay(tcp::socket client, Context context, std::uint16_t target)
        : context_(std::move(context)), tls_(std::move(client), *context_), plain_(tls_.get_executor()),
          target_(target) {}

    void start() {
      tls_.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->plain_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), self->target_),
                                   [self](beast::error_code connect_ec) {
                                     if (connect_ec) return self->stop();
                                     self->pump(self->tls_, self->plain_, self->up_);
                                     self->pump(self->plain_, self->tls_, self->down_);
                                   });
      });
    }

   private:
    using Buffer = std::array<char, 16 * 1024>;

    template <class From, class To>
    void pump(From& from, To& to, Buffer& buffer) {
      from.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &from, &to, &buffer](
                                                     beast::error_code ec, std::size_t n) {
        if (ec) return self->stop();
        asio::async_write(to, asio::buffer(buffer.data(), n),
                          [self, &from, &to, &buffer](beast::error_code write_ec, std::size_t) {
                            if (write_ec) return self->stop();
                            self->pump(from, to, buffer);
                          });
      });
    }
    // Either side's end is the other's: the relay adds nothing of its own.
    void stop() {
      beast::error_code ignored;
      plain_.shutdown(tcp::socket::shutdown_both, ignored);
      tls_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }

    Context context_;
    asio::ssl::stream<tcp::socket> tls_;
    tcp::socket plain_;
    std::uint16_t target_;
    Buffer up_{};
    Buffer down_{};
  };

  static Context context_for(const ServerCertificate& certificate) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->use_certificate_chain(asio::buffer(certificate.certificate_pem));
    context->use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
    return context;
  }

  void accept_next() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket client) {
      if (ec) return;
      std::make_shared<Relay>(std::move(client), accepted_++ == 0 ? first_ : later_, target_)->start();
      accept_next();
    });
  }

  // First, so that it goes last: the relays it still holds use the rest.
  asio::io_context io_;
  std::uint16_t target_;
  Context first_;
  Context later_;
  tcp::acceptor acceptor_;
  int accepted_ = 0;
  std::thread thread_;
};

namespace {

ClientMessage read_client_message(std::string text) {
  ClientMessage message;
  message.frame = source::decode_frame(text);
  if (message.frame) message.valid = source::validate_frame(*message.frame);
  message.text = std::move(text);
  return message;
}

beast::http::request<beast::http::string_body> beast_request(const RecordedRequest& recorded) {
  beast::http::request<beast::http::string_body> request;
  request.method_string(recorded.method);
  request.target(recorded.query ? recorded.path + "?" + *recorded.query : recorded.path);
  request.version(11);
  for (const auto& [name, value] : recorded.headers) request.insert(name, value);
  return request;
}

}  // namespace

FakeTamsyHost::FakeTamsyHost() {
  set_sources(FakeReply::json(200, R"({"sources":[]})"));
  service_.on_upgrade("/v1/tamsy/session", [this](int fd, const RecordedRequest& request) {
    serve_session(fd, request);
  });
}

FakeTamsyHost::~FakeTamsyHost() {
  // A session that holds its connection open lets it go only when told.
  std::lock_guard lock(mutex_);
  if (session_) session_->post_release();
}

void FakeTamsyHost::set_sources(FakeReply reply) { service_.on("GET", "/v1/tamsy/sources", std::move(reply)); }

std::string FakeTamsyHost::session_url() const {
  return tls_ ? "wss://127.0.0.1:" + std::to_string(tls_->port()) + "/v1/tamsy/session"
              : "ws://127.0.0.1:" + std::to_string(service_.port()) + "/v1/tamsy/session";
}

std::string FakeTamsyHost::base_url() const {
  return tls_ ? "https://127.0.0.1:" + std::to_string(tls_->port()) : service_.base_url();
}

void FakeTamsyHost::serve_tls(const ServerCertificate& certificate, const ServerCertificate& session_certificate) {
  tls_ = std::make_unique<TlsFront>(service_.port(), certificate, session_certificate);
}

void FakeTamsyHost::set_answer(HelloAnswer answer, std::string reject_message) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
  reject_message_ = std::move(reject_message);
}

void FakeTamsyHost::set_responder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void FakeTamsyHost::refuse_upgrade(int status) {
  std::lock_guard lock(mutex_);
  refusal_ = status;
}

void FakeTamsyHost::set_heartbeat_interval_seconds(std::uint32_t seconds) {
  std::lock_guard lock(mutex_);
  heartbeat_interval_seconds_ = seconds;
}

std::optional<RecordedRequest> FakeTamsyHost::upgrade_request() const {
  std::lock_guard lock(mutex_);
  return upgrade_request_;
}

std::vector<ClientMessage> FakeTamsyHost::client_messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool FakeTamsyHost::wait_for(const std::function<bool(const std::vector<ClientMessage>&)>& done,
                             std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(messages_); });
}

FakeTamsyHost::ClientClose FakeTamsyHost::client_close() const {
  std::lock_guard lock(mutex_);
  return close_;
}

bool FakeTamsyHost::wait_for_client_close(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return close_.seen; });
}

void FakeTamsyHost::send(const source::SourceFrameV1& frame) { send_raw(source::encode_frame(frame)); }

std::shared_ptr<FakeTamsyHost::Session> FakeTamsyHost::session() {
  // The client may see the hello answered before this host's thread has
  // recorded the session it answered on: what the test asks of the session
  // then must not be lost (a close that never came kept a client attached).
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(20), [&] { return session_ != nullptr || session_over_; });
  if (!session_) ADD_FAILURE() << "the fake Tamsy host has no session";
  return session_;
}

void FakeTamsyHost::send_raw(std::string message, bool text) {
  if (std::shared_ptr<Session> s = session()) s->post_write(std::move(message), text);
}

void FakeTamsyHost::ping() {
  if (std::shared_ptr<Session> s = session()) s->post_ping();
}

void FakeTamsyHost::close_session() {
  if (std::shared_ptr<Session> s = session()) s->post_close();
}

void FakeTamsyHost::reset_session() {
  if (std::shared_ptr<Session> s = session()) s->post_reset();
}

void FakeTamsyHost::drop_session() {
  if (std::shared_ptr<Session> s = session()) s->post_drop();
}

void FakeTamsyHost::close_then_drop(std::chrono::milliseconds after) {
  if (std::shared_ptr<Session> s = session()) s->post_close_then_drop(after);
}

void FakeTamsyHost::close_keeping_connection() {
  if (std::shared_ptr<Session> s = session()) s->post_close_keeping_connection();
}

void FakeTamsyHost::stop_reading() {
  if (std::shared_ptr<Session> s = session()) s->post_stop_reading();
}

void FakeTamsyHost::stall_upgrade(UpgradeStall stall) {
  std::lock_guard lock(mutex_);
  stall_ = stall;
}

void FakeTamsyHost::stall_upgrade(int fd, UpgradeStall stall) {
  // The answer's first bytes, one at a time, never reaching its end.
  const std::string_view trickle = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nX-Slow: ";
  std::size_t sent = 0;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    // Until the client gives up (or the fake goes): its end is the only
    // thing it sends now.
    if (::poll(&readable, 1, 500) != 0) return;
    if (stall == UpgradeStall::trickle) {
      const char byte = sent < trickle.size() ? trickle[sent++] : 'x';
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
    }
  }
}

void FakeTamsyHost::serve_session(int fd, const RecordedRequest& request) {
  auto session = std::make_shared<Session>(fd);
  UpgradeStall stall = UpgradeStall::none;
  HelloAnswer answer;
  std::string reject_message;
  std::uint32_t interval;
  {
    std::lock_guard lock(mutex_);
    upgrade_request_ = request;
    stall = stall_;
    if (refusal_) {
      beast::http::response<beast::http::string_body> refused(static_cast<beast::http::status>(*refusal_), 11);
      refused.prepare_payload();
      beast::error_code ignored;
      beast::http::write(session->ws.next_layer(), refused, ignored);
      return;
    }
    answer = answer_;
    reject_message = reject_message_;
    interval = heartbeat_interval_seconds_;
  }
  if (stall != UpgradeStall::none) return stall_upgrade(fd, stall);
  auto record = [&](std::string text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(read_client_message(std::move(text)));
    changed_.notify_all();
  };
  auto record_close = [&] {
    std::lock_guard lock(mutex_);
    close_.seen = true;
    close_.had_code = session->ws.reason().code != websocket::close_code::none;
    changed_.notify_all();
  };

  beast::error_code ec;
  session->ws.accept(beast_request(request), ec);
  if (ec) return;
  beast::flat_buffer hello;
  session->ws.read(hello, ec);
  if (ec) {
    if (ec == websocket::error::closed) record_close();
    return;
  }
  record(beast::buffers_to_string(hello.data()));

  auto answer_with = [&](source::SourceSessionFrameV1 frame) {
    session->ws.text(true);
    session->ws.write(asio::buffer(source::encode_frame(source::SourceFrameV1(std::move(frame)))), ec);
  };
  switch (answer) {
    case HelloAnswer::accept: {
      source::SourceSessionAcceptV1 accept = test_support::make_accept(signer_);
      accept.heartbeat_interval_seconds = interval;
      answer_with(accept);
      break;
    }
    case HelloAnswer::reject: {
      source::SourceSessionRejectV1 reject = test_support::make_reject();
      reject.message = reject_message;
      answer_with(reject);
      break;
    }
    case HelloAnswer::heartbeat_first: {
      source::SourceSessionHeartbeatV1 beat = test_support::make_heartbeat();
      beat.origin = source::SourceHeartbeatOriginV1::server;
      answer_with(beat);
      break;
    }
    case HelloAnswer::silence:
      break;
    case HelloAnswer::close:
      session->ws.close(websocket::close_code::normal, ec);
      return;
    case HelloAnswer::close_keeping_connection:
      session->close_keeping_connection();
      break;
  }
  if (ec) return;
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    changed_.notify_all();
  }

  auto answer_message = [&] {
    Responder responder;
    ClientMessage last;
    {
      std::lock_guard lock(mutex_);
      if (!responder_) return;
      responder = responder_;
      last = messages_.back();
    }
    for (const source::SourceFrameV1& frame : responder(last)) session->post_write(source::encode_frame(frame), true);
  };

  // Every later message of the client, until it closes or the fake goes.
  beast::flat_buffer buffer;
  std::function<void()> read_next = [&] {
    if (!session->reading) return;
    session->ws.async_read(buffer, [&](beast::error_code read_ec, std::size_t) {
      if (read_ec) {
        if (read_ec == websocket::error::closed) record_close();
        return;
      }
      record(beast::buffers_to_string(buffer.data()));
      buffer.clear();
      answer_message();
      read_next();
    });
  };
  read_next();
  session->context.run();
  std::lock_guard lock(mutex_);
  session_.reset();
  session_over_ = true;
  changed_.notify_all();
}

}  // namespace orvel::testing

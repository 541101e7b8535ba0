#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

/// The byte stream under the session's WebSocket, whatever carries it (TCP,
/// TLS over TCP). Beast's WebSocket is compiled once, over this stream, in
/// websocket_layer.cc; each carrier's unit only instantiates the
/// `StreamLayer` that forwards its reads, writes and close.
namespace orvel::tamsy::websocket_layer {
namespace asio = boost::asio;
namespace beast = boost::beast;

/// The first buffers of a sequence, by value. A read or write may move fewer
/// bytes than it is offered, so the rest waits for the next call; empty
/// buffers are left out so that they do not take a place.
template <class Buffer>
class BufferRun {
 public:
  // As many as Asio's own composed writes hand over at once: a frame's
  // header and payload, or an HTTP header's fields, leave in one system call.
  static constexpr std::size_t kMaxBuffers = 64;

  using value_type = Buffer;
  using const_iterator = const Buffer*;

  template <class Sequence>
  explicit BufferRun(const Sequence& sequence) {
    auto end = asio::buffer_sequence_end(sequence);
    for (auto it = asio::buffer_sequence_begin(sequence); it != end && count_ < kMaxBuffers; ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) buffers_[count_++] = buffer;
    }
  }

  const Buffer* begin() const { return buffers_.data(); }
  const Buffer* end() const { return buffers_.data() + count_; }

 private:
  std::array<Buffer, kMaxBuffers> buffers_;
  std::size_t count_ = 0;
};

using ReadBuffers = BufferRun<asio::mutable_buffer>;
using WriteBuffers = BufferRun<asio::const_buffer>;

/// A completion handler of any type that still runs where it would have run.
/// It keeps its executor as an `any_io_executor`: Asio's TLS stream posts
/// with `blocking.never`, which `any_completion_handler`'s own executor does
/// not offer in Boost 1.81.
template <class Signature>
using ErasedHandler = asio::executor_binder<asio::any_completion_handler<Signature>, asio::any_io_executor>;

template <class Signature, class Handler>
ErasedHandler<Signature> erase_handler(Handler&& handler, const asio::any_io_executor& fallback) {
  asio::any_io_executor executor = asio::get_associated_executor(handler, fallback);
  asio::any_completion_handler<Signature> erased(std::forward<Handler>(handler));
  return asio::bind_executor(std::move(executor), std::move(erased));
}

/// A write that failed while the host may still have something to say.
/// A host that closes the session sends its close message and then ends the
/// connection; a write that meets that end fails at once, and Beast then
/// gives up the stream, reading no more: the close, already here, would be
/// lost, and a dropped connection would be told as the program's own abort.
/// So the failure is held until the read side has had its say (it reached
/// the close, its own end or its own failure) or a bound has passed.
class FailedWriteHold {
 public:
  using IoHandler = ErasedHandler<void(beast::error_code, std::size_t)>;

  FailedWriteHold(const asio::any_io_executor& executor, std::chrono::steady_clock::duration bound)
      : timer_(executor), bound_(bound) {}

  /// From now on a failed write waits for the read side (not while the
  /// upgrade runs, when nothing reads).
  void arm() { armed_ = true; }

  /// Hands the write's outcome on, now or once the read side has spoken.
  static void write_done(const std::shared_ptr<FailedWriteHold>& self, IoHandler handler, beast::error_code ec,
                         std::size_t n) {
    self->note_failure(ec);
    if (!ec || !self->armed_ || self->read_ended_ || self->released_ || self->held_) {
      std::move(handler)(ec, n);
      return;
    }
    self->held_.emplace(Held{std::move(handler), ec, n});
    self->timer_.expires_after(self->bound_);
    self->timer_.async_wait([weak = std::weak_ptr<FailedWriteHold>(self)](beast::error_code timer_ec) {
      if (std::shared_ptr<FailedWriteHold> hold = weak.lock(); hold && !timer_ec) hold->release();
    });
  }
  static void read_done(const std::shared_ptr<FailedWriteHold>& self, IoHandler handler, beast::error_code ec,
                        std::size_t n) {
    self->note_failure(ec);
    if (ec) {
      self->read_ended_ = true;
      self->release();
    }
    std::move(handler)(ec, n);
  }

  /// The read side has had its say: a held failure goes on, later ones at
  /// once. Posted, never run inside the caller, which may be Beast's read.
  void release() {
    released_ = true;
    timer_.cancel();
    if (!held_) return;
    Held held = std::move(*held_);
    held_.reset();
    asio::any_io_executor executor = held.handler.get_executor();
    asio::post(executor, [held = std::move(held)]() mutable { std::move(held.handler)(held.ec, held.n); });
  }

  /// When a read or a write first failed.
  std::optional<std::chrono::steady_clock::time_point> failed_at() const { return failed_at_; }

 private:
  struct Held {
    IoHandler handler;
    beast::error_code ec;
    std::size_t n = 0;
  };

  void note_failure(const beast::error_code& ec) {
    if (ec && !failed_at_) failed_at_ = std::chrono::steady_clock::now();
  }

  asio::steady_timer timer_;
  const std::chrono::steady_clock::duration bound_;
  bool armed_ = false;
  bool read_ended_ = false;
  bool released_ = false;
  std::optional<Held> held_;
  std::optional<std::chrono::steady_clock::time_point> failed_at_;
};

/// An Asio stream over a `Layer`, moved into `websocket::stream<ByteStream>`.
class ByteStream {
 public:
  using executor_type = asio::any_io_executor;
  using IoHandler = ErasedHandler<void(beast::error_code, std::size_t)>;
  using TeardownHandler = ErasedHandler<void(beast::error_code)>;

  /// A carrier's side: each call starts its stream's own operation.
  class Layer {
   public:
    virtual ~Layer() = default;
    virtual executor_type get_executor() = 0;
    virtual void read_some(const ReadBuffers& buffers, IoHandler handler) = 0;
    virtual void write_some(const WriteBuffers& buffers, IoHandler handler) = 0;
    /// The carrier's own end of a WebSocket (TLS close_notify, then the TCP
    /// shutdown), as Beast's `async_teardown` does it for that carrier.
    virtual void teardown(beast::role_type role, TeardownHandler handler) = 0;
    /// Closes the socket at the bottom at once, as Beast's timeouts do.
    virtual void close_socket() = 0;
  };

  ByteStream(std::unique_ptr<Layer> layer, std::chrono::steady_clock::duration hold_bound)
      : executor_(layer->get_executor()),
        layer_(std::move(layer)),
        hold_(std::make_shared<FailedWriteHold>(executor_, hold_bound)) {}

  executor_type get_executor() const noexcept { return executor_; }
  Layer& layer() { return *layer_; }
  FailedWriteHold& hold() { return *hold_; }

  /// Closes the socket at once; a held write failure goes on.
  void shut() {
    hold_->release();
    layer_->close_socket();
  }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return initiate<ReadBuffers>(&Layer::read_some, &FailedWriteHold::read_done, buffers, token);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return initiate<WriteBuffers>(&Layer::write_some, &FailedWriteHold::write_done, buffers, token);
  }

 private:
  using Done = void (*)(const std::shared_ptr<FailedWriteHold>&, IoHandler, beast::error_code, std::size_t);

  template <class Run, class Buffers, class Token>
  auto initiate(void (Layer::*start)(const Run&, IoHandler), Done done, const Buffers& buffers, Token& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this, start, done](auto&& handler, const Run& run) {
          IoHandler caller = erase_handler<void(beast::error_code, std::size_t)>(
              std::forward<decltype(handler)>(handler), executor_);
          asio::any_io_executor where = caller.get_executor();
          // Runs where the caller's handler runs, so it calls it directly.
          auto finish = [hold = hold_, done, caller = std::move(caller)](beast::error_code ec,
                                                                         std::size_t n) mutable {
            done(hold, std::move(caller), ec, n);
          };
          (layer_.get()->*start)(run, erase_handler<void(beast::error_code, std::size_t)>(
                                          asio::bind_executor(where, std::move(finish)), executor_));
        },
        token, Run(buffers));
  }

  executor_type executor_;
  std::unique_ptr<Layer> layer_;
  // Shared with the operations in flight, which may complete after the
  // stream is gone.
  std::shared_ptr<FailedWriteHold> hold_;
};

/// A `Layer` over one of Beast's or Asio's streams, which is opened (connected,
/// through TLS) before the WebSocket takes it.
template <class Stream>
class StreamLayer : public ByteStream::Layer {
 public:
  template <class... Args>
  explicit StreamLayer(Args&&... args) : stream(std::forward<Args>(args)...) {}

  ByteStream::executor_type get_executor() override { return stream.get_executor(); }
  void read_some(const ReadBuffers& buffers, ByteStream::IoHandler handler) override {
    stream.async_read_some(buffers, std::move(handler));
  }
  void write_some(const WriteBuffers& buffers, ByteStream::IoHandler handler) override {
    stream.async_write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, ByteStream::TeardownHandler handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream, std::move(handler));
  }
  void close_socket() override { beast::close_socket(beast::get_lowest_layer(stream)); }

  Stream stream;
};

// Found by Beast's WebSocket through argument-dependent lookup: the close
// handshake's end, and its timeouts.

template <class Handler>
void async_teardown(beast::role_type role, ByteStream& stream, Handler&& handler) {
  auto erased = erase_handler<void(beast::error_code)>(std::forward<Handler>(handler), stream.get_executor());
  stream.layer().teardown(role, std::move(erased));
}

inline void beast_close_socket(ByteStream& stream) { stream.shut(); }

}  // namespace orvel::tamsy::websocket_layer

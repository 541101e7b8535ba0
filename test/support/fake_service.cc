/*
 * Runs a scripted HTTP/1.1 server on a loopback socket for tests. The constructor binds a free
 * port and starts an acceptor thread, and each accepted connection gets its own worker thread. A
 * worker parses requests one after another, records them, and answers from an upgrade handler, a
 * request handler, a scripted route or a 404, in that order of precedence. The route tables,
 * recorded requests, open sockets and the `stopping_` flag share one mutex, and handlers and hooks
 * are called with it released. The destructor sets `stopping_`, shuts every socket down so blocked
 * reads and accepts return, then joins the acceptor before the workers, since only the acceptor
 * adds workers.
 */
#include "test/support/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace orvel::testing {

namespace {

// Casts to unsigned char before `tolower` because a negative char argument is undefined behaviour.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Any status not listed gets the phrase "Status", so 418 is sent as "HTTP/1.1 418 Status".
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

// Loops because `send` may write only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// peer into a false return instead of SIGPIPE. EINTR retries; any other error, or zero bytes
// written, gives false.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads from `fd` into `buffer` until it holds at least `want` bytes.
bool fill(int fd, std::string& buffer, std::size_t want) {
  // A `want` no larger than the buffer returns true without reading. A closed or failing socket
  // returns false, and whatever arrived stays in `buffer`.
  char chunk[8192];
  while (buffer.size() < want) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // The stored value is returned in its original case; only the names are lower-cased for the
  // comparison.
  const std::string wanted = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == wanted) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(lower(h.first));
  return names;
}

FakeReply FakeReply::json(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain"}};
  r.body = std::move(body);
  return r;
}

// Status stays at the default 200.
FakeReply FakeReply::event_stream(std::vector<StreamPart> events) {
  FakeReply r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.chunks = std::move(events);
  return r;
}

// No Content-Type and an empty body, so the reply announces a length of 0.
FakeReply FakeReply::redirect(int status, std::string location) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// Status 200; setting `blank_chunks` makes `reply` send the body chunked and ignore `body`.
FakeReply FakeReply::oversized(std::size_t bytes) {
  FakeReply r;
  r.headers = {{"Content-Type", "application/json"}};
  r.blank_chunks = bytes;
  return r;
}

FakeService::FakeService() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // the kernel picks a free port
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::system_error(errno, std::generic_category(), "bind 127.0.0.1");
  // Reads back the port the kernel chose for the port-0 bind; `base_url` depends on it.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once `port_` is set and the socket listens.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The sockets are shut down, not closed, so each worker's blocked `recv` returns and that worker
// closes its own descriptor. Shutting the listening socket wakes `accept4`, and the condition
// variable wakes workers sleeping in a delay.
FakeService::~FakeService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  for (std::thread& t : workers_) t.join();
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::on(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  // A (method, path) pair is the key, so the same path under another method is a separate route.
  routes_[{std::move(method), std::move(path)}] = std::move(reply);
}

void FakeService::on_request(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeService::on_head(std::string method, std::string path, HeadHook hook) {
  std::lock_guard lock(mutex_);
  head_hooks_[{std::move(method), std::move(path)}] = std::move(hook);
}

void FakeService::on_upgrade(std::string path, UpgradeHandler handler) {
  std::lock_guard lock(mutex_);
  upgrade_handlers_[std::move(path)] = std::move(handler);
}

void FakeService::on_sequence(std::string method, std::string path, std::vector<FakeReply> replies) {
  // Shared: a handler is copied out for each request. Handlers run one at a
  // time on the service's thread.
  auto next = std::make_shared<std::size_t>(0);
  on_request(std::move(method), std::move(path),
             [replies = std::move(replies), next](const RecordedRequest&) {
               return replies.at(std::min((*next)++, replies.size() - 1));
             });
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::broken_off() const {
  std::lock_guard lock(mutex_);
  return broken_off_;
}

RecordedRequest FakeService::last_request() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) {
    // ADD_FAILURE marks the test failed but lets it continue with an empty request.
    ADD_FAILURE() << "the fake service received no request";
    return {};
  }
  return requests_.back();
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// The lock is taken only after `accept4` returns, never while it blocks. Once `stopping_` is set,
// a socket accepted just then is closed at once. EINTR and ECONNABORTED retry; any other accept
// error ends the loop. Numbers are assigned under the lock, so they run 1, 2, 3 in accept order.
void FakeService::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // TCP_NODELAY sends small writes such as a single stream part at once, instead of holding them
    // back to coalesce.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connections_.push_back(fd);
    workers_.emplace_back([this, fd, connection = ++accepted_] { serve(fd, connection); });
  }
}

bool FakeService::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // True when the whole delay passed; false as soon as `stopping_` is set.
  return !stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

bool FakeService::wait_or_stop(const std::shared_future<void>& go_ahead) {
  // A future cannot be waited on together with the condition variable, so it is polled every 10
  // ms, with `stopping_` checked between polls.
  while (go_ahead.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
  }
  return true;
}

void FakeService::serve(int fd, std::size_t connection) {
  std::string buffer;
  // Each pass handles one request on a kept-alive connection. Bytes read past a request stay in
  // `buffer` for the next one.
  for (;;) {
    std::size_t head_end;
    // Reads at least one more byte per pass until the blank line that ends the head has arrived.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill(fd, buffer, buffer.size() + 1)) goto done;

    {
      RecordedRequest req;
      req.connection = connection;
      std::string_view head(buffer.data(), head_end);
      std::size_t line_end = head.find("\r\n");
      std::string_view request_line = head.substr(0, line_end);
      // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives method
      // "GET", path "/a" and query "b=1".
      std::size_t sp1 = request_line.find(' ');
      std::size_t sp2 = request_line.rfind(' ');
      req.method = std::string(request_line.substr(0, sp1));
      std::string target(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
      if (std::size_t q = target.find('?'); q != std::string::npos) {
        req.query = target.substr(q + 1);
        target.resize(q);
      }
      req.path = target;
      std::size_t content_length = 0;
      bool close_after = false;
      // Lines without a colon are skipped and only leading spaces are stripped from values. When
      // Content-Length repeats, the last one wins.
      while (line_end != std::string_view::npos) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view line = head.substr(start, line_end == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : line_end - start);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (lower(name) == "content-length") content_length = std::stoul(std::string(value));
        if (lower(name) == "connection" && lower(value) == "close") close_after = true;
        req.headers.emplace_back(std::move(name), std::string(value));
      }
      // Drops the head and its blank line, so `buffer` starts with the body.
      buffer.erase(0, head_end + 4);
      HeadHook hook;
      {
        std::lock_guard lock(mutex_);
        if (auto h = head_hooks_.find({req.method, req.path}); h != head_hooks_.end()) hook = h->second;
      }
      // Runs before any of the body is read, with the lock released.
      if (hook) hook(req);
      // When the peer closes early, the partial body goes to `broken_off_` instead of `requests_`,
      // and nothing is answered.
      if (!fill(fd, buffer, content_length)) {
        req.body = std::move(buffer);
        std::lock_guard lock(mutex_);
        broken_off_.push_back(std::move(req));
        goto done;
      }
      req.body = buffer.substr(0, content_length);
      req.arrived = std::chrono::steady_clock::now();
      buffer.erase(0, content_length);

      FakeReply r;
      Handler handler;
      UpgradeHandler upgrade;
      {
        std::lock_guard lock(mutex_);
        // An upgrade needs both the path (under any method) and an Upgrade header of "websocket".
        if (auto u = upgrade_handlers_.find(req.path);
            u != upgrade_handlers_.end() && lower(req.header("upgrade").value_or("")) == "websocket")
          upgrade = u->second;
        if (auto h = handlers_.find({req.method, req.path}); h != handlers_.end()) handler = h->second;
        auto it = routes_.find({req.method, req.path});
        // HEAD falls back to GET's scripted reply; handlers have no such fallback.
        if (it == routes_.end() && req.method == "HEAD") it = routes_.find({"GET", req.path});
        r = it != routes_.end()
                ? it->second
                : FakeReply::json(404, R"({"message":"no route for )" + req.method + " " +
                                           req.path + R"("})");
        // Recorded before the handler runs, so a handler that reads `requests()` sees this
        // request.
        requests_.push_back(req);
      }
      // Called without the lock, so that a handler may look at the record.
      if (upgrade) {
        upgrade(fd, req);
        goto done;
      }
      if (handler) r = handler(req);
      if (r.delay.count() > 0 && !wait_or_stop(r.delay)) goto done;
      // `close_without_reply` closes with nothing written; `cut_body_after` writes the head and
      // part of the body, then closes.
      if (r.close_without_reply || r.cut_body_after) {
        if (r.cut_body_after) reply(fd, r, req.method == "HEAD");
        goto done;
      }
      reply(fd, r, req.method == "HEAD");
      // Otherwise the connection stays open for the next request.
      if (close_after || r.close_after || r.drop_inside_body) goto done;
    }
  }
// The descriptor leaves `connections_` under the lock before it is closed, so the destructor never
// shuts down a descriptor number the system has already reused.
done:
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
  ::close(fd);
}

void FakeService::reply(int fd, const FakeReply& r, bool head_only) {
  std::string head =
      r.status_line.value_or("HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason(r.status))) + "\r\n";
  for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
  if (r.close_after) head += "Connection: close\r\n";
  // A chunked reply ignores `body`; blank chunks, when set, are sent before any parts.
  const bool chunked = !r.chunks.empty() || r.blank_chunks;
  if (chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += "\r\n";
  if (!write_all(fd, head) || head_only) return;
  if (!chunked) {
    std::string_view body = r.body;
    if (r.cut_body_after) body = body.substr(0, *r.cut_body_after);
    write_all(fd, body);
    return;
  }
  if (r.blank_chunks) {
    // Each blank chunk is 0x10000 = 65536 bytes, with "10000" as its hex size. The count grows by
    // whole chunks, so 100000 blanks send two chunks, 131072 bytes in all.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    for (std::size_t sent = 0; r.blank_chunks == FakeReply::kEndless || sent < *r.blank_chunks;
         sent += 0x10000) {
      if (!write_all(fd, chunk)) return;
      std::lock_guard lock(mutex_);
      // Checked between chunks, so an endless stream ends when the fake is dropped.
      if (stopping_) return;
    }
  }
  for (const StreamPart& part : r.chunks) {
    if (part.delay.count() > 0 && !wait_or_stop(part.delay)) return;
    if (part.go_ahead.valid() && !wait_or_stop(part.go_ahead)) return;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.bytes.size());
    if (part.bytes.empty()) continue;  // an empty chunk would end the body
    if (!write_all(fd, std::string(size) + part.bytes + "\r\n")) return;
  }
  // Without the terminating zero chunk, the body never ends; `serve` then closes the connection.
  if (!r.drop_inside_body) write_all(fd, "0\r\n\r\n");
}

}  // namespace orvel::testing

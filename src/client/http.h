#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace orvel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// A request body read while it is sent, never held whole: `length` bytes
/// (announced as the Content-Length) that `read` hands over piece by piece
/// into the buffer it is given, 0 only at their end. A failure of `read`
/// ends the exchange before the rest is sent and is returned as it is.
/// `restart` starts the body over when it must be sent again (a redirect
/// that keeps the body); without it such an exchange fails.
struct BodySource {
  std::uint64_t length = 0;
  std::function<Result<std::size_t>(char* into, std::size_t room)> read;
  std::function<Status()> restart;
};

/// One request as the transport sends it. Header names go out as given
/// (the callers use lower case); the transport adds Host, Content-Length,
/// "user-agent: orvel-cli" and "accept: */*" unless the request sets one.
struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  /// In place of `body`, for a POST of a file. Held by pointer: a request
  /// lives in many coroutine frames, which stay small.
  std::shared_ptr<const BodySource> body_source;
  /// A limit on the whole exchange; none for service requests, which may
  /// legitimately take long.
  std::optional<std::chrono::milliseconds> timeout;
  /// How long the exchange may stay slower than one byte a second (the rate
  /// as libcurl measures it, over its last few seconds) before it fails as
  /// `FailureWords::stalled` says (a download that stalls, or trickles);
  /// none waits as long as the peer keeps the connection.
  std::optional<std::chrono::seconds> stall_limit;
  /// Redirects are followed only within the request's origin, as they are
  /// for every write and every request with a body or headers of its own: a
  /// service request's headers (the handle it acts as) are meant for that
  /// service alone.
  bool same_origin_redirects = false;
  /// A reply whose body breaks off after its head comes back with `cut`
  /// set, instead of as a failure: the caller of a write still learns what
  /// the status said.
  bool keep_cut_reply = false;
  /// The most of a reply's body that is read; past it the exchange fails
  /// (or, with `keep_cut_reply`, comes back cut). A reply read whole is held
  /// in memory, and a service must not be able to make it grow without end.
  std::size_t body_limit = std::size_t{256} << 20;
};

/// The status line and header fields of the final reply.
struct ReplyHead {
  std::uint16_t status = 0;
  Headers headers;
  /// For a redirect handed back rather than followed (a 303 to a write),
  /// the address it points to as the transport resolved it; else empty.
  std::string location = {};
};

struct Reply {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;
  /// As `ReplyHead::location`.
  std::string location = {};
  /// Why the body broke off (only for `Request::keep_cut_reply`); `body`
  /// then holds what arrived.
  std::optional<Error> cut = std::nullopt;
};

/// How a caller words the two ways an exchange can fail: before the reply's
/// head arrived (nothing was received) and while its body was being read;
/// and a stall, under either.
struct FailureWords {
  std::string_view send;
  std::string_view read;
  /// The message of a stall (see `Request::stall_limit`), which the caller
  /// words, as it alone knows what the stall cost; when empty, "slower than
  /// one byte a second for <n> s".
  std::string_view stalled = {};
  /// Who may have applied a request whose connection broke after it was
  /// sent, and who answered a redirect that was not followed.
  std::string_view service = "the service";
};

/// Whether `method` may change what the service holds. Such a request always
/// goes on a connection of its own: on a reused connection that the peer
/// closed meanwhile, libcurl sends a request again unasked, and the service
/// may have read it the first time.
bool is_write_method(std::string_view method);

/// `url` as errors show it: without user information, query or fragment,
/// which may hold secrets.
std::string shown_url(const std::string& url);

/// A configured address as messages show it: as written, unless it may
/// hold user information (a password, perhaps), then as `shown_url`.
std::string shown_address(std::string_view url);

/// The program's one HTTP client configuration: HTTP/1.1, no compressed
/// transfer, proxies from the environment, the root certificates built into
/// the program (the system's store is not read). Redirects are judged and
/// followed by the program, one leg at a time, from the status and address
/// the transport itself read: up to 10; never from https to plain http, and
/// from plain http only within its origin, to the loopback or to https; a
/// request with a body or headers of its own only within its origin. A
/// write follows only a 307 or 308 (method and body kept, on a new
/// connection); a 303 to a write is handed back as the reply, and any other
/// redirect of a write is refused: nothing is sent there. Of a 3xx's page
/// only the first MiB is read, the rest left unread, whatever becomes of
/// the redirect. Copies share one pool of connections; requests on several
/// threads at once are fine.
class HttpClient {
 public:
  /// Fails with "create HTTP client" when the HTTP library cannot be loaded.
  static Result<HttpClient> create();

  /// Sends `request` and reads the whole reply into memory. Header values
  /// holding control bytes are refused before anything is sent.
  Result<Reply> send(const Request& request, FailureWords words) const;

  /// `send` for a body that goes elsewhere than memory (a download to a
  /// file): the body of a reply with a status in 200–299 is handed to
  /// `on_body` piece by piece as it arrives, under the same bound and with
  /// the same failures; another status's body is not read. A failure of
  /// `on_body` ends the exchange at once and is returned as it is. Returns
  /// the head.
  Result<ReplyHead> send_to(const Request& request, FailureWords words,
                            const std::function<Status(std::string_view)>& on_body) const;

  /// Sends `request` and hands the reply over as it arrives: `on_head` once,
  /// then `on_data` for every piece of the body. Either returning false, or
  /// `abandoned` returning true (asked at least once a second while the
  /// exchange waits), ends the exchange early, which is not a failure.
  Status stream(const Request& request, FailureWords words,
                const std::function<bool(const ReplyHead&)>& on_head,
                const std::function<bool(std::string_view)>& on_data,
                const std::function<bool()>& abandoned = {}) const;

  struct Pool;

 private:
  explicit HttpClient(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

/// How the transfer itself reads an address: libcurl's own parser, so that a
/// check of where a request goes judges the address that is connected to.
struct UrlAsSent {
  std::string scheme;  // lower case
  std::string host;    // lower case, "[::1]" for IPv6
  bool user_info = false;
};

/// `url` as libcurl reads it, or none when libcurl does not read it as an
/// absolute URL of a scheme it speaks. Fails with "read URL <url>" when
/// libcurl cannot be loaded.
Result<std::optional<UrlAsSent>> url_as_sent(const std::string& url);

/// Whether `value` may be sent as a header value: no byte below 0x20 other
/// than TAB, and no DEL.
bool is_valid_header_value(std::string_view value);

}  // namespace orvel::http

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/http.h"
#include "src/client/response.h"
#include "src/client/url.h"

namespace orvel {

/// A request path: one entry per URL path segment, as plain text; the client
/// does the percent-encoding, so a segment never splits or climbs the path.
using RequestPath = std::vector<std::string>;

/// One request before it is sent, as the request methods describe it.
struct ApiRequest {
  std::string method = "GET";
  RequestPath path;
  QueryPairs query;
  /// Sent compactly with "content-type: application/json".
  std::optional<nlohmann::ordered_json> json_body;
  /// Sent as they are, without a content type.
  std::optional<std::string> raw_body;
  /// Read while it is sent, without a content type (artifact uploads).
  std::shared_ptr<const http::BodySource> body_source;
  /// Added after the content type, in order.
  http::Headers extra_headers;
  /// Take `Idempotency-Key` from the body's top-level string
  /// `client_operation_id` (the plain POSTs only).
  bool idempotency_from_body = false;
  /// An explicit `Idempotency-Key`.
  std::optional<std::string> idempotency_key;
  /// Keep a success's body as received (`ApiResponse::text`) instead of
  /// reading it as JSON: for a reply that is only printed.
  bool body_as_text = false;
  /// Replaces the default "accept: */*".
  std::optional<std::string> accept;
  /// How a failure to send is worded; empty: "send <service> request".
  std::string_view send_context;
  /// What a success status (any in 200–299) means, for a write whose reply
  /// then cannot be read; empty: "<service> accepted <method> <URL>".
  std::string_view accepted;
};

/// A write the service accepted (a status in 200–299) whose reply could not
/// be read: cut short, or not JSON. The request was applied; only what the
/// service recorded is unknown.
struct UnreadReply {
  /// What the status confirms, with the status ("the artifact was uploaded
  /// (Tindrel answered 201 Created)").
  std::string accepted;
  /// Why the reply could not be read.
  Error why;
  /// The status that accepted the write: one in 200–299, or a 303; 0 where
  /// the command words the warning of a reply it read itself.
  std::uint16_t status = 0;
};

// In src/client/event_stream.h, which carries the channel machinery that
// only the readers of a stream need.
struct EventStream;

/// The one client through which commands reach the four hosted services. It
/// routes a request by its first path segments to the service's base URL,
/// adds the bearer token (and on Tamsy paths the act-as handle), and hands
/// the reply back as an `ApiResponse` without judging its status. Built once
/// per command; copies share one connection pool.
class ApiClient {
 public:
  /// The client for `acting_persona` (none: the user): the token from
  /// `ORVEL_TOKEN`, else from that identity's stored credential.
  static Result<ApiClient> load(const std::optional<std::string>& acting_persona);
  /// A client sending `token`, with the four base URLs resolved from the
  /// environment, the configuration file and the built-in defaults.
  static Result<ApiClient> create(std::string token);

  const std::string& base_url() const { return base_url_; }
  const std::string& auth_base_url() const { return auth_base_url_; }
  const std::string& tamsy_base_url() const { return tamsy_base_url_; }
  const std::string& quarin_base_url() const { return quarin_base_url_; }
  const std::string& token() const { return token_; }
  /// Sends `token` from now on: what a run read again under the store's
  /// locks after another run renewed or removed the one it started with.
  /// Copies made before keep the token they had.
  void set_token(std::string token) { token_ = std::move(token); }
  const std::optional<std::string>& act_as() const { return act_as_; }
  /// The handle that Tamsy requests act as (`--as`).
  void set_act_as(std::optional<std::string> handle) { act_as_ = std::move(handle); }
  /// The command's writes are answered with no record, as it declares: any
  /// success status is such a write done, so a body that cannot be read is
  /// handed over as a reply without one (`ApiResponse::unread` saying why),
  /// never as a failure. Copies made after keep it.
  void set_writes_without_record(bool without) { writes_without_record_ = without; }

  /// The URL of `path` on the service its first segments select.
  Result<std::string> url(const RequestPath& path) const;
  Result<std::string> url_with_query(const RequestPath& path, const QueryPairs& query) const;

  boost::asio::awaitable<Result<ApiResponse>> get(RequestPath path) const;
  boost::asio::awaitable<Result<ApiResponse>> get_with_query(RequestPath path, QueryPairs query) const;
  boost::asio::awaitable<Result<ApiResponse>> post(RequestPath path, nlohmann::ordered_json body) const;
  boost::asio::awaitable<Result<ApiResponse>> post_with_headers(RequestPath path,
                                                                nlohmann::ordered_json body,
                                                                http::Headers extra) const;
  boost::asio::awaitable<Result<ApiResponse>> patch(RequestPath path, nlohmann::ordered_json body) const;
  boost::asio::awaitable<Result<ApiResponse>> put(RequestPath path, nlohmann::ordered_json body) const;
  boost::asio::awaitable<Result<ApiResponse>> delete_(RequestPath path) const;
  boost::asio::awaitable<Result<ApiResponse>> delete_with_idempotency_key(RequestPath path,
                                                                          std::string key) const;
  /// Posts the bytes of `file` with its name and `platform` in headers. The
  /// URL is checked before the file is touched; the name is the path's last
  /// component, a trailing "/" ignored, and must be a plain UTF-8 name. The
  /// body streams from the open file (`open_file_body`: the length it had
  /// when opened, a pipe copied to a temporary file first, a file that
  /// changes meanwhile cut off before its end). An empty file, or one past
  /// 2 GiB, is refused unsent. A
  /// success's body is kept as text (`ApiResponse::text`), for the caller to
  /// read: the upload happened whether or not it can.
  boost::asio::awaitable<Result<ApiResponse>> upload_artifact(RequestPath path, std::string platform,
                                                              std::string file) const;

  /// A GET asking for "text/event-stream" whose reply is handed back as soon
  /// as its head arrives. Fails with "open Orvel event stream"; a body that
  /// breaks off midway ends with "read the Tamsy event stream". While a few
  /// MiB of the body lie unread the transfer waits, so a fast service and a
  /// slow reader cannot grow memory.
  boost::asio::awaitable<Result<EventStream>> open_event_stream(RequestPath path, QueryPairs query = {}) const;

  /// The accepted write whose unreadable reply `failure` reports, when it
  /// does: a request method fails with such a reply, and a command that
  /// cannot go on without it hands the failure up unchanged or with context.
  /// Taken: a second call for the same failure finds nothing.
  std::optional<UnreadReply> take_unread_reply(const Error& failure) const;

  /// Any request, on the command's runtime (the exchange itself runs on the
  /// blocking pool).
  boost::asio::awaitable<Result<ApiResponse>> send(ApiRequest request) const;
  /// The same, blocking the calling thread.
  Result<ApiResponse> send_blocking(const ApiRequest& request) const;
  /// The request as it would go on the wire; fails as sending would.
  Result<http::Request> prepare(const ApiRequest& request) const;

 private:
  ApiClient(http::HttpClient http, std::string token);
  Result<BaseUrl> joined(const RequestPath& path) const;

 public:
  /// The accepted writes whose replies could not be read, shared by the
  /// copies of a client.
  struct UnreadLog;

 private:
  http::HttpClient http_;
  std::string token_;
  std::string base_url_, auth_base_url_, tamsy_base_url_, quarin_base_url_;
  std::optional<std::string> act_as_;
  bool writes_without_record_ = false;
  std::shared_ptr<UnreadLog> unread_;
};

/// Splits "owner/name" at its first '/'; both parts non-empty and no second
/// '/', else "repository must be in owner/name form".
Result<std::pair<std::string, std::string>> parse_owner_name(std::string_view text);

/// How a command ends that stopped at a write whose reply could not be read:
/// the write was accepted, so the warning naming `shown_by`, the command
/// that shows what it recorded, and success. Any other result, and any
/// result where no command shows the record (`shown_by` empty), is returned
/// as it is.
Status end_unread_write(const ApiClient* client, Status result, std::string_view shown_by);

}  // namespace orvel

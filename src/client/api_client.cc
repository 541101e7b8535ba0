#include "src/client/api_client.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/async/runtime.h"
#include "lib/base/json/json.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/said_on_signal.h"
#include "lib/base/utf8.h"
#include "src/client/event_stream.h"
#include "src/client/file_body.h"
#include "src/client/send_on_pool.h"
#include "src/client/see_other.h"
#include "src/client/unread_reply.h"
#include "src/config/base_url.h"
#include "src/config/text_file.h"
#include "src/config/token.h"

namespace orvel {

namespace {

bool is_tamsy_path(const RequestPath& path) {
  return path.size() >= 2 && path[0] == "v1" && path[1] == "tamsy";
}

bool is_quarin_path(const RequestPath& path) {
  return path.size() >= 2 && path[0] == "api" && path[1] == "quarin";
}

// A failure names the service it talked to: a Quarin request that cannot be
// sent is no trouble with Tindrel.
constexpr http::FailureWords kTindrelWords = {
    .send = "send Tindrel request", .read = "read Tindrel response", .service = "Tindrel"};
constexpr http::FailureWords kTamsyWords = {
    .send = "send Tamsy request", .read = "read Tamsy response", .service = "Tamsy"};
constexpr http::FailureWords kQuarinWords = {
    .send = "send Quarin request", .read = "read Quarin response", .service = "Quarin"};
constexpr http::FailureWords kAuthHostWords = {
    .send = "send auth host request", .read = "read auth host response", .service = "the auth host"};

// The same choice as `ApiClient::joined` makes of the base URL.
http::FailureWords words_for(const ApiRequest& request) {
  const RequestPath& path = request.path;
  http::FailureWords words = kTindrelWords;
  if (is_tamsy_path(path))
    words = kTamsyWords;
  else if (is_quarin_path(path))
    words = kQuarinWords;
  else if (!path.empty() && path[0] == "api")
    words = kAuthHostWords;
  if (!request.send_context.empty()) words.send = request.send_context;
  return words;
}

// How a reply is read once it has arrived.
struct ReplyReading {
  bool write = false;
  // The write is answered with no record: any success status is it done.
  bool without_record = false;
  bool body_as_text = false;
  // What a success status confirms, without the status.
  std::string accepted;
  std::string_view service;
  std::shared_ptr<ApiClient::UnreadLog> log;
};

// The most of a write's reply that is read.
constexpr std::size_t kMaxWriteReplyBytes = std::size_t{16} << 20;

// The most an artifact may hold.
constexpr std::uint64_t kMaxArtifactBytes = std::uint64_t{2} << 30;

}  // namespace

struct ApiClient::UnreadLog {
  struct Entry {
    UnreadReply reply;
    // The failure the request method returned for it.
    Error reported;
  };
  std::mutex mutex;
  std::vector<Entry> entries;

  Error record(UnreadReply reply) {
    Error reported = reply.why.context(reply.accepted + ", but its reply could not be read");
    std::lock_guard lock(mutex);
    entries.push_back({std::move(reply), reported});
    return reported;
  }
};

namespace {

bool ends_with(const std::vector<std::string>& chain, const std::vector<std::string>& tail) {
  return chain.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), chain.rbegin());
}

// A status that accepts a write is the service's word that it acted, whatever
// follows it: a reply that cannot be read is recorded as such, so that the
// command can say what happened instead of reporting a failure. A write
// answered with no record needs nothing of it: that one is its reply, empty,
// for the command to tell it done in its own words.
Result<ApiResponse> read_answer(http::Reply reply, const ReplyReading& how) {
  // A 303 is the service's word that it took the write and where its result
  // is: the write itself is never sent there again, and whatever that
  // address holds is no reply to it.
  if (how.write && reply.status == 303)
    return how.log->record(answered_see_other(how.accepted, how.service, reply.location, std::move(reply.cut)));
  const bool accepted = is_success(reply.status);
  if (!how.write || !accepted) {
    if (reply.cut) return std::move(*reply.cut);
    return read_response(std::move(reply), how.body_as_text);
  }
  const std::uint16_t status = reply.status;
  std::optional<Error> why = std::move(reply.cut);
  if (!why) {
    Result<ApiResponse> read = read_response(std::move(reply), how.body_as_text);
    // A kept text is read now too: whoever prints it later could only fail.
    if (read && !read->text.empty()) {
      if (Result<ApiResponse> checked = read_kept_text(*read); !checked) why = std::move(checked).error();
    } else if (!read) {
      why = std::move(read).error();
    }
    if (!why) return read;
  }
  if (how.without_record) {
    ApiResponse done;
    done.status = status;
    done.unread = std::move(why);
    return done;
  }
  return how.log->record(
      {how.accepted + " (" + std::string(how.service) + " answered " + std::to_string(status) + ")", std::move(*why),
       status});
}

// The reply, named for the service that gave it, for the failure a caller
// makes of its status.
Result<ApiResponse> read_reply(http::Reply reply, const ReplyReading& how) {
  Result<ApiResponse> read = read_answer(std::move(reply), how);
  if (read) read->service = how.service == kTindrelWords.service ? "Tindrel API" : how.service;
  return read;
}

}  // namespace

ApiClient::ApiClient(http::HttpClient http, std::string token)
    : http_(std::move(http)), token_(std::move(token)), unread_(std::make_shared<UnreadLog>()) {}

std::optional<UnreadReply> ApiClient::take_unread_reply(const Error& failure) const {
  std::lock_guard lock(unread_->mutex);
  auto& entries = unread_->entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!ends_with(failure.chain(), it->reported.chain())) continue;
    UnreadReply found = std::move(it->reply);
    entries.erase(it);
    return found;
  }
  return std::nullopt;
}

Result<ApiClient> ApiClient::load(const std::optional<std::string>& acting_persona) {
  PersonaSlug slug;
  if (acting_persona) slug = *acting_persona;
  ORVEL_ASSIGN_OR_RETURN(ResolvedToken resolved, resolve_token(slug));
  return create(std::move(resolved.token));
}

Result<ApiClient> ApiClient::create(std::string token) {
  ORVEL_ASSIGN_OR_RETURN(http::HttpClient http, http::HttpClient::create());
  ApiClient client(std::move(http), std::move(token));
  ORVEL_ASSIGN_OR_RETURN(client.base_url_, resolve_base_url());
  ORVEL_ASSIGN_OR_RETURN(client.auth_base_url_, resolve_auth_base_url());
  ORVEL_ASSIGN_OR_RETURN(client.tamsy_base_url_, resolve_tamsy_base_url());
  ORVEL_ASSIGN_OR_RETURN(client.quarin_base_url_, resolve_quarin_base_url());
  return client;
}

Result<BaseUrl> ApiClient::joined(const RequestPath& path) const {
  const std::string* base = &base_url_;
  if (is_tamsy_path(path))
    base = &tamsy_base_url_;
  else if (!path.empty() && path[0] == "api")
    base = path.size() >= 2 && path[1] == "quarin" ? &quarin_base_url_ : &auth_base_url_;
  ORVEL_ASSIGN_OR_RETURN(BaseUrl url, BaseUrl::parse(*base));
  ORVEL_TRY(url.append_segments(path));
  return url;
}

Result<std::string> ApiClient::url(const RequestPath& path) const {
  ORVEL_ASSIGN_OR_RETURN(BaseUrl url, joined(path));
  return url.str();
}

Result<std::string> ApiClient::url_with_query(const RequestPath& path, const QueryPairs& query) const {
  ORVEL_ASSIGN_OR_RETURN(BaseUrl url, joined(path));
  url.append_query(query);
  return url.str();
}

Result<http::Request> ApiClient::prepare(const ApiRequest& request) const {
  http::Request out;
  out.method = request.method;
  out.same_origin_redirects = true;
  out.keep_cut_reply = http::is_write_method(request.method);
  // A write's reply is its record, far smaller than this: past it the write
  // still stands (a reply cut short), and nothing near the memory a whole
  // read may take is held for it.
  if (out.keep_cut_reply) out.body_limit = kMaxWriteReplyBytes;
  ORVEL_ASSIGN_OR_RETURN(out.url, url_with_query(request.path, request.query));
  out.headers.emplace_back("authorization", "Bearer " + token_);
  if (request.json_body) {
    out.body = json::to_compact(*request.json_body);
    out.headers.emplace_back("content-type", "application/json");
  } else if (request.raw_body) {
    out.body = *request.raw_body;
  } else if (request.body_source) {
    out.body_source = request.body_source;
  }
  if (request.idempotency_key) {
    out.headers.emplace_back("idempotency-key", *request.idempotency_key);
  } else if (request.idempotency_from_body && request.json_body) {
    if (const std::string* id = json::string_member(*request.json_body, "client_operation_id"))
      out.headers.emplace_back("idempotency-key", *id);
  }
  for (const auto& header : request.extra_headers) out.headers.push_back(header);
  if (act_as_ && is_tamsy_path(request.path)) out.headers.emplace_back("x-tamsy-act-as", *act_as_);
  if (request.accept) out.headers.emplace_back("accept", *request.accept);
  return out;
}

namespace {

ReplyReading reading_of(const ApiRequest& request, const http::Request& wire, std::string_view service,
                        bool without_record, std::shared_ptr<ApiClient::UnreadLog> log) {
  ReplyReading how;
  how.write = http::is_write_method(wire.method);
  how.without_record = without_record;
  how.body_as_text = request.body_as_text;
  how.accepted = request.accepted.empty()
                     ? std::string(service) + " accepted " + wire.method + " " + http::shown_url(wire.url)
                     : std::string(request.accepted);
  how.service = service;
  how.log = std::move(log);
  return how;
}

// A write ended by a signal while its answer is awaited may be applied all
// the same; the process ends as the signal ends it, saying so and how to
// learn what became of it. None for a read.
std::unique_ptr<SaidOnSignal> said_if_ended(const http::Request& wire, std::string_view service) {
  if (!http::is_write_method(wire.method)) return nullptr;
  return std::make_unique<SaidOnSignal>(
      "stopped while waiting for " + std::string(service) + "'s answer to " + wire.method + " " +
      http::shown_url(wire.url) + ": the request was sent, so " + std::string(service) +
      " may have applied it: look at what it holds now before sending it again");
}

boost::asio::awaitable<Result<ApiResponse>> exchange_on_pool(http::HttpClient http, http::Request wire,
                                                             http::FailureWords words, ReplyReading how) {
  const std::unique_ptr<SaidOnSignal> said = said_if_ended(wire, words.service);
  Result<http::Reply> reply = co_await http::send_on_pool(std::move(http), std::move(wire), words);
  if (!reply) co_return std::move(reply).error();
  co_return read_reply(std::move(*reply), how);
}

}  // namespace

Result<ApiResponse> ApiClient::send_blocking(const ApiRequest& request) const {
  ORVEL_ASSIGN_OR_RETURN(http::Request wire, prepare(request));
  const http::FailureWords words = words_for(request);
  const std::unique_ptr<SaidOnSignal> said = said_if_ended(wire, words.service);
  ORVEL_ASSIGN_OR_RETURN(http::Reply reply, http_.send(wire, words));
  return read_reply(std::move(reply), reading_of(request, wire, words.service, writes_without_record_, unread_));
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::send(ApiRequest request) const {
  using Sent = Result<ApiResponse>;
  Result<http::Request> wire = prepare(request);
  if (!wire) return async::ready(Sent(std::move(wire).error()));
  const http::FailureWords words = words_for(request);
  ReplyReading how = reading_of(request, *wire, words.service, writes_without_record_, unread_);
  return exchange_on_pool(http_, std::move(*wire), words, std::move(how));
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::get(RequestPath path) const {
  return get_with_query(std::move(path), {});
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::get_with_query(RequestPath path,
                                                                      QueryPairs query) const {
  ApiRequest r;
  r.path = std::move(path);
  r.query = std::move(query);
  return send(std::move(r));
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::post(RequestPath path,
                                                            nlohmann::ordered_json body) const {
  return post_with_headers(std::move(path), std::move(body), {});
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::post_with_headers(RequestPath path,
                                                                         nlohmann::ordered_json body,
                                                                         http::Headers extra) const {
  ApiRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.json_body = std::move(body);
  r.extra_headers = std::move(extra);
  r.idempotency_from_body = true;
  return send(std::move(r));
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::patch(RequestPath path,
                                                             nlohmann::ordered_json body) const {
  ApiRequest r;
  r.method = "PATCH";
  r.path = std::move(path);
  r.json_body = std::move(body);
  return send(std::move(r));
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::put(RequestPath path,
                                                           nlohmann::ordered_json body) const {
  ApiRequest r;
  r.method = "PUT";
  r.path = std::move(path);
  r.json_body = std::move(body);
  return send(std::move(r));
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::delete_(RequestPath path) const {
  ApiRequest r;
  r.method = "DELETE";
  r.path = std::move(path);
  return send(std::move(r));
}

boost::asio::awaitable<Result<ApiResponse>> ApiClient::delete_with_idempotency_key(RequestPath path,
                                                                                   std::string key) const {
  ApiRequest r;
  r.method = "DELETE";
  r.path = std::move(path);
  r.idempotency_key = std::move(key);
  return send(std::move(r));
}

namespace {

// What an artifact upload owns once its name is checked.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct ArtifactUpload {
  RequestPath path;
  std::string platform;
  std::string file;
  std::string name;
};

boost::asio::awaitable<Result<ApiResponse>> send_artifact(const ApiClient& client,
                                                          std::unique_ptr<ArtifactUpload> upload) {
  // The lambda borrows from the upload: it is not abandoned once started.
  // g++ 12: see lib/base/async/COROUTINES.md, rule 5.
  const std::string& path = upload->file;
  Result<http::BodySource> body =
      co_await async::spawn_blocking([&path] { return open_file_body(path, kMaxArtifactBytes); });
  if (!body) co_return std::move(body).error();
  if (body->length == 0) co_return Error(display_path(path) + " is empty; an artifact holds at least one byte");
  ApiRequest r;
  r.method = "POST";
  r.path = std::move(upload->path);
  r.body_source = std::make_shared<const http::BodySource>(std::move(*body));
  r.body_as_text = true;
  r.extra_headers = {{"x-tindrel-platform", std::move(upload->platform)},
                     {"x-tindrel-filename", std::move(upload->name)}};
  r.send_context = "send Tindrel artifact upload";
  r.accepted = "the artifact was uploaded";
  co_return co_await client.send(std::move(r));
}

}  // namespace

boost::asio::awaitable<Result<ApiResponse>> ApiClient::upload_artifact(RequestPath path,
                                                                       std::string platform,
                                                                       std::string file) const {
  using Sent = Result<ApiResponse>;
  if (Result<std::string> target = url(path); !target) return async::ready(Sent(std::move(target).error()));
  // "dist/app/" names "app": the name is what the path names, however it ends.
  std::string_view trimmed = file;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string name = std::filesystem::path(trimmed).filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
    return async::ready(Sent(Error("upload file must have a UTF-8 filename")));
  return send_artifact(*this, std::make_unique<ArtifactUpload>(ArtifactUpload{
                                  std::move(path), std::move(platform), std::move(file), std::move(name)}));
}

namespace {

// curl hands a body over in pieces of at most 16 KiB, so this many unread
// pieces are a few MiB: beyond them the transfer waits for the command.
constexpr std::size_t kUnreadPieces = 256;

constexpr http::FailureWords kEventStreamWords = {
    .send = "open Orvel event stream", .read = "read the Tamsy event stream", .service = "Tamsy"};

// What the exchange of an event stream shares with the command while it runs
// on the blocking pool, beyond the lifetime of the call that opened it.
struct StreamExchange {
  http::HttpClient http;
  http::Request wire;
  async::Sender<Result<http::ReplyHead>> head;
  async::Sender<Result<std::string>> body;
};

// Built outside the coroutine, whose frame then holds only the wire form.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
Result<http::Request> event_stream_request(const ApiClient& client, RequestPath path, QueryPairs query) {
  ApiRequest r;
  r.path = std::move(path);
  r.query = std::move(query);
  r.accept = "text/event-stream";
  r.send_context = "open Orvel event stream";
  return client.prepare(r);
}

}  // namespace

boost::asio::awaitable<Result<EventStream>> ApiClient::open_event_stream(RequestPath path, QueryPairs query) const {
  Result<http::Request> wire = event_stream_request(*this, std::move(path), std::move(query));
  if (!wire) co_return std::move(wire).error();

  auto [head_tx, head_rx] = async::unbounded_channel<Result<http::ReplyHead>>();
  auto [body_tx, body_rx] = async::bounded_channel<Result<std::string>>(kUnreadPieces);
  auto exchange = std::make_shared<StreamExchange>(
      StreamExchange{http_, std::move(*wire), std::move(head_tx), std::move(body_tx)});
  // The exchange outlives this call: it owns what it uses and ends when the
  // body ends or the command drops the stream.
  auto job = [exchange] {
    bool head_sent = false;
    Status s = exchange->http.stream(
        exchange->wire, kEventStreamWords,
        [&](const http::ReplyHead& head) {
          head_sent = true;
          return exchange->head.send(head);
        },
        [&](std::string_view bytes) { return exchange->body.send_waiting(std::string(bytes)); },
        [&] { return exchange->body.is_closed(); });
    if (!s && !head_sent) exchange->head.send(std::move(s).error());
    else if (!s) exchange->body.send(std::move(s).error());
    // The senders go with the last reference, closing both channels.
  };
  auto executor = co_await boost::asio::this_coro::executor;
  Status submitted = async::detail::submit_blocking(executor, async::BlockingPool::Job(std::move(job)));
  exchange.reset();
  if (!submitted) co_return std::move(submitted).error().context("open Orvel event stream");

  std::optional<Result<http::ReplyHead>> head = co_await head_rx.recv();
  if (!head) co_return Error("the connection closed before a reply").context("open Orvel event stream");
  if (!*head) co_return std::move(*head).error();
  co_return EventStream{(*head)->status, std::move((*head)->headers), std::move(body_rx)};
}

Result<std::pair<std::string, std::string>> parse_owner_name(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size() ||
      text.find('/', slash + 1) != std::string_view::npos)
    return Error("repository must be in owner/name form");
  return std::pair{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

Status end_unread_write(const ApiClient* client, Status result, std::string_view shown_by) {
  if (result || !client || shown_by.empty()) return result;
  std::optional<UnreadReply> unread = client->take_unread_reply(result.error());
  if (!unread) return result;
  warn_unread_reply(*unread, "what it recorded is not shown", shown_by);
  return {};
}

}  // namespace orvel

#include "src/tamsy/quorum/watch.h"

#include <array>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/as_written.h"
#include "lib/base/json/json.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/client/event_stream.h"
#include "src/client/url.h"
#include "src/program/table.h"
#include "src/tamsy/cards/text_output.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

using nlohmann::ordered_json;

// The run's end states; compared exactly, so "Failed" is just another event.
constexpr std::array<std::string_view, 3> kTerminalEvents = {"verdict_ready", "failed", "cancelled"};

constexpr std::size_t kPayloadChars = 72;

bool is_terminal(std::string_view event) {
  for (std::string_view name : kTerminalEvents)
    if (event == name) return true;
  return false;
}

// A key of the event's data, which is read as JSON; data that is not a JSON
// object has none.
ordered_json data_member(const ordered_json& data, std::string_view key) {
  const ordered_json* value = json::member(data, key);
  return value ? *value : ordered_json();
}

// A member of the event's data as it came, numbers' text included; null
// when the data is no JSON object or has no such member.
void write_data_member(json::JsonWriter& line, std::string_view data, std::string_view key) {
  Result<std::optional<std::string_view>> member = json::member_text(data, key);
  if (member && *member && json::write_json_text(line, **member)) return;
  line.null();
}

std::string payload_text(const ordered_json& payload) {
  if (payload.is_null() || (payload.is_object() && payload.empty())) return "-";
  const std::string text = payload.is_string() ? payload.get<std::string>() : json::to_compact(payload);
  return truncate_chars(collapse_white_space(text), kPayloadChars);
}

// The next piece of the body, or none at its end.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
boost::asio::awaitable<std::optional<Result<std::string>>> next_piece(EventStream& stream) {
  co_return co_await stream.body.recv();
}

// A refused open's body, read up to the bound of one event; none when it
// breaks off or is longer.
boost::asio::awaitable<std::optional<std::string>> read_refusal(EventStream& stream) {
  std::string body;
  while (std::optional<Result<std::string>> piece = co_await stream.body.recv()) {
    if (!*piece || body.size() + (*piece)->size() > kMaxEventBytes) co_return std::nullopt;
    body += **piece;
  }
  co_return body;
}

}  // namespace

Status render_watch_event(Output& out, bool json, const WatchEvent& event) {
  Result<json::Value> parsed = json::parse_value(event.data);
  const ordered_json data = parsed ? std::move(*parsed) : ordered_json();
  const std::string name = event.event.empty() ? "message" : event.event;
  // One write a line: the output has no buffer of its own, so a line is
  // never left half written and needs no flush.
  if (json) {
    json::JsonWriter line;
    line.begin_object();
    line.key("seq");
    if (event.id) {
      line.i64(*event.id);
    } else {
      line.null();
    }
    line.key("event");
    line.string(name);
    for (std::string_view key : {"at", "payload"}) {
      line.key(key);
      write_data_member(line, parsed ? std::string_view(event.data) : std::string_view(), key);
    }
    line.end_object();
    return out.write_raw(line.take() + "\n");
  }
  const std::string seq = event.id ? std::to_string(*event.id) : "-";
  return out.write_line(seq + " · " + name + " · " + payload_text(data_member(data, "payload")));
}

Status event_stream_ended_error(const WatchProgress& progress, std::string_view id) {
  if (progress.terminal == "verdict_ready") return {};
  if (progress.terminal) return Error("quorum " + std::string(id) + " ended " + *progress.terminal);
  std::string from_seq;
  if (progress.last_seq) from_seq = shell_option("--from-seq", std::to_string(*progress.last_seq));
  const std::string resume = "orvel tamsy quorum watch " + shell_arguments({id}, from_seq);
  return Error("the event stream for quorum " + std::string(id) +
               " ended before the run reached a terminal state. Resume with `" + resume + "`.");
}

Error event_stream_open_error(std::uint16_t status, const std::optional<std::string>& body, std::string_view id) {
  if (status == 404) return quorum_not_owned(id);
  ordered_json value;
  if (body) {
    if (Result<json::Value> parsed = json::parse_value(*body)) value = std::move(*parsed);
  }
  return tamsy_http_error(status, value, "quorum event stream");
}

namespace {

// Follows quorum `id` from `from_seq` with a client already acting as the
// command's handle.
boost::asio::awaitable<Status> follow_quorum(RunContext& run, ApiClient client, std::string id,
                                             std::optional<std::int64_t> from_seq) {
  RequestPath path = {"v1", "tamsy", "quorums", id, "events"};
  QueryPairs query;
  if (from_seq) query.emplace_back("from_seq", std::to_string(*from_seq));
  // Unpacked by hand: the frame holds one copy of the stream.
  // g++ 12: see lib/base/async/COROUTINES.md, rule 3.
  Result<EventStream> stream = co_await client.open_event_stream(std::move(path), std::move(query));
  if (!stream) co_return std::move(stream).error();
  if (stream->status != 200) co_return event_stream_open_error(stream->status, co_await read_refusal(*stream), id);

  WatchProgress progress{from_seq, std::nullopt};
  EventBuffer buffer;
  while (std::optional<Result<std::string>> piece = co_await next_piece(*stream)) {
    if (!*piece) co_return std::move(*piece).error();
    buffer.append(**piece);
    while (std::optional<WatchEvent> event = find_event_boundary(buffer)) {
      if (event->id) progress.last_seq = event->id;
      ORVEL_CO_TRY(render_watch_event(run.out, run.json, *event));
      if (is_terminal(event->event)) {
        progress.terminal = std::move(event->event);
        co_return event_stream_ended_error(progress, id);
      }
    }
    if (buffer.pending() > kMaxEventBytes)
      co_return Error("an event grew past " + std::to_string(kMaxEventBytes) + " bytes without ending")
          .context("read the Tamsy event stream");
  }
  co_return event_stream_ended_error(progress, id);
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_watch(RunContext& run, cli::QuorumCommand::Watch command) {
  if (Status s = check_path_segment(command.id); !s) return async::ready(std::move(s));
  return follow_quorum(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.id),
                       command.from_seq);
}

}  // namespace orvel

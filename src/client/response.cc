/*
 * Turns HTTP replies into ApiResponse values and prints them, or the errors they carry.
 * read_response decides once what is kept: the parsed JSON, the raw text, or both. The printers
 * prefer the raw text when there is some, writing it through the JSON writer as received, and use
 * the parsed value otherwise. Error messages come from a reply's body by a fixed lookup order and
 * are cut to one line. Printing streams through a pretty writer into Output, so a flush failure
 * and the trailing newline are handled in one place.
 */
#include "src/client/response.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/base/json/as_written.h"
#include "lib/base/json/json.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/utf8.h"
#include "src/client/http.h"
#include "src/program/output.h"

namespace orvel {

namespace {

// Used as the message when a body is not an object holding one of the looked-up members, or is
// blank after trimming.
constexpr std::string_view kUnexpected = "unexpected response";

// Reason phrases of the 2xx statuses; any other status gets "<unknown status code>".
std::string_view success_reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    default: return "<unknown status code>";
  }
}

// Adds the status to a parse failure; for example, status 204 gives the context "parse HTTP 204 No
// Content JSON body".
Error success_body_error(Error parse_error, std::uint16_t status) {
  return std::move(parse_error)
      .context("parse HTTP " + std::to_string(status) + " " + std::string(success_reason(status)) + " JSON body");
}

}  // namespace

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// An empty body returns first, so the body stays null and nothing reaches the parser. With
// keep_success_text, a 2xx body is kept only as text and stays unparsed until read_kept_text. A
// body that parses keeps its text too, so the printers can reproduce it as written.
Result<ApiResponse> read_response(http::Reply reply, bool keep_success_text) {
  ApiResponse response;
  response.status = reply.status;
  if (reply.body.empty()) return response;  // body stays null
  if (keep_success_text && is_success(reply.status)) {
    response.text = std::move(reply.body);
    return response;
  }
  auto parsed = json::parse_value(reply.body);
  if (parsed) {
    response.body = std::move(*parsed);
    response.text = std::move(reply.body);
    return response;
  }
  // An unparsable 2xx body is an error, but an unparsable error reply is still usable: its text
  // becomes "message", so api_status_error can show it.
  if (is_success(reply.status)) return success_body_error(std::move(parsed).error(), reply.status);
  // A proxy's HTML error page then reads like a message of the service.
  response.body = nlohmann::ordered_json::object();
  response.body["message"] = error_body_text(reply.body);
  return response;
}

// Parses text that read_response kept unparsed; a response that already has a body, or has no
// text, comes back unchanged.
Result<ApiResponse> read_kept_text(ApiResponse response) {
  if (response.text.empty() || !response.body.is_null()) return response;
  auto parsed = json::parse_value(response.text);
  if (!parsed) return success_body_error(std::move(parsed).error(), response.status);
  response.body = std::move(*parsed);
  return response;
}

namespace {

// Looks up, in order, a string "message", a string "error", then error.message; for example,
// {"error":{"message":"gone"}} gives "gone", and {"error":5} gives kUnexpected.
std::string_view raw_error_message(const nlohmann::ordered_json& body) {
  if (!body.is_object()) return kUnexpected;
  if (const std::string* m = json::string_member(body, "message")) return *m;
  if (const std::string* error = json::string_member(body, "error")) return *error;
  if (const nlohmann::ordered_json* error = json::object_member(body, "error"))
    if (const std::string* m = json::string_member(*error, "message")) return *m;
  return kUnexpected;
}

}  // namespace

// Bytes that are not valid UTF-8 are replaced rather than refused, so any page can be shown; a
// blank page gives kUnexpected.
std::string error_body_text(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string(kUnexpected);
  return service_message_text(trimmed);
}

std::string service_message_text(std::string_view message) { return cut_line(message); }

std::string response_error_message(const nlohmann::ordered_json& body) {
  return service_message_text(raw_error_message(body));
}

Error api_status_error(std::uint16_t status, const nlohmann::ordered_json& body) {
  return api_status_error(ApiResponse{status, body});
}

// Reads as "<service> returned 404: <message>", with the message drawn from the body by
// raw_error_message.
Error api_status_error(const ApiResponse& reply) {
  return Error(std::string(reply.service) + " returned " + std::to_string(reply.status) + ": " +
               std::string(response_error_message(reply.body)));
}

Result<ApiResponse> expect_status(ApiResponse response, std::uint16_t expected) {
  if (response.status != expected) return api_status_error(response);
  return response;
}

Error unreadable_response_error(std::string_view what, const Error& decoding_error) {
  return unreadable_response_error("Orvel", what, decoding_error);
}

Error unreadable_response_error(std::string_view service, std::string_view what, const Error& decoding_error) {
  return Error(std::string(service) + " returned a " + std::string(what) +
               " this build cannot read: " + decoding_error.message());
}

namespace {

// Handed to `out` in pieces: a large value never has a second, printed copy.
json::JsonWriter pretty_writer_to(Output& out) {
  return json::JsonWriter(json::JsonWriter::Style::kPretty,
                          [&out](std::string_view bytes) { return out.write_raw(bytes); });
}

// A flush failure gets "write JSON" as context; the newline goes out only after the writer has
// emptied its buffer, so it follows the value.
Status finish_print(Output& out, json::JsonWriter& w) {
  if (Status s = w.flush(); !s) return std::move(s).error().context("write JSON");
  return out.write_raw("\n");
}

}  // namespace

Status print_json(Output& out, const nlohmann::ordered_json& value) {
  json::JsonWriter w = pretty_writer_to(out);
  w.value(value);
  return finish_print(out, w);
}

// With json, the output holds only the record, so it stays parseable, and the sentence goes to
// standard error; a failed write there is ignored, and an empty sentence is not written.
Status print_outcome(Output& out, bool json, std::string_view sentence, const nlohmann::ordered_json& record) {
  if (!json) return out.write_line(sentence);
  ORVEL_TRY(print_json(out, record));
  if (!sentence.empty()) {
    FdOutput err(STDERR_FILENO);
    (void)err.write_line(sentence);
  }
  return {};
}

namespace {

Status write_received(json::JsonWriter& w, std::string_view text, std::uint16_t status) {
  if (Status s = json::write_json_text(w, text); !s) return success_body_error(std::move(s).error(), status);
  return {};
}

// The text as received is preferred, so numbers and member order print as the service wrote them;
// the parsed body is used only when no text was kept.
Status write_reply(json::JsonWriter& w, const ApiResponse& reply) {
  if (!reply.text.empty()) return write_received(w, reply.text, reply.status);
  w.value(reply.body);
  return {};
}

}  // namespace

Status print_reply(Output& out, const ApiResponse& reply) {
  json::JsonWriter w = pretty_writer_to(out);
  ORVEL_TRY(write_reply(w, reply));
  return finish_print(out, w);
}

// Without json, a body held only in parsed form is turned into compact text first, so both paths
// go through write_json_text_cut.
Status show_reply(Output& out, const ApiResponse& reply, bool json) {
  if (json) return print_reply(out, reply);
  if (reply.text.empty()) return show_json_as_received(out, json::to_compact(reply.body), false);
  json::JsonWriter w = pretty_writer_to(out);
  if (Status s = json::write_json_text_cut(w, reply.text); !s)
    return success_body_error(std::move(s).error(), reply.status);
  return finish_print(out, w);
}

// Searches the raw text first; when there is no text, or the text has no such member, the parsed
// body is searched instead, and a member missing there prints as null.
Status print_reply_member(Output& out, const ApiResponse& reply, std::string_view key) {
  json::JsonWriter w = pretty_writer_to(out);
  std::optional<std::string_view> member;
  if (!reply.text.empty()) {
    Result<std::optional<std::string_view>> found = json::member_text(reply.text, key);
    if (!found) return success_body_error(std::move(found).error(), reply.status);
    member = *found;
  }
  if (member) {
    ORVEL_TRY(write_received(w, *member, reply.status));
  } else {
    const nlohmann::ordered_json* value = json::member(reply.body, key);
    w.value(value ? *value : nlohmann::ordered_json());
  }
  return finish_print(out, w);
}

// Compact and built whole in memory, then written with its newline in one call.
Status print_reply_line(Output& out, const ApiResponse& reply) {
  json::JsonWriter w(json::JsonWriter::Style::kCompact);
  ORVEL_TRY(write_reply(w, reply));
  return out.write_raw(w.take() + "\n").context("write JSON");
}

// Each member points to its reply, which must outlive the call; a failure returns at once, before
// the object is closed.
Status print_reply_object(Output& out, std::initializer_list<ReplyMember> members) {
  json::JsonWriter w = pretty_writer_to(out);
  w.begin_object();
  for (const ReplyMember& member : members) {
    w.key(member.key);
    ORVEL_TRY(write_reply(w, *member.reply));
  }
  w.end_object();
  return finish_print(out, w);
}

Status print_json_as_received(Output& out, std::string_view text) {
  json::JsonWriter w = pretty_writer_to(out);
  ORVEL_TRY(json::write_json_text(w, text));
  return finish_print(out, w);
}

Status show_json_as_received(Output& out, std::string_view text, bool json) {
  if (json) return print_json_as_received(out, text);
  json::JsonWriter w = pretty_writer_to(out);
  ORVEL_TRY(json::write_json_text_cut(w, text));
  return finish_print(out, w);
}

// A status other than expected becomes an error; text kept unparsed is parsed first so the message
// can be drawn from it, and if that parse fails, its error is returned instead.
Status print_json_or_error(Output& out, const ApiResponse& reply, std::uint16_t expected) {
  if (reply.status != expected) {
    if (reply.text.empty()) return api_status_error(reply);
    ORVEL_ASSIGN_OR_RETURN(ApiResponse read, read_kept_text(reply));
    return api_status_error(read);
  }
  return print_reply(out, reply);
}

}  // namespace orvel

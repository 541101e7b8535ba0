#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// Replies are JSON values that every caller reads, so the full type is needed.
#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace orvel {

class Output;

namespace http {
struct Reply;
}

/// A hosted service's reply as commands see it: the status and the body as
/// one JSON value. Whether the status is acceptable is the caller's call.
struct ApiResponse {
  std::uint16_t status = 0;
  /// The parsed body; null when the body was empty; for a failure status
  /// whose body is not JSON, {"message": <the body as text>}.
  nlohmann::ordered_json body;
  /// The body as received when it is JSON (empty when it is empty or a
  /// failure's body is not JSON): beside `body`, so that `--json` prints the
  /// values that came (`print_reply`), numbers' text and repeated keys
  /// included, which the generic value cannot hold. For a success whose
  /// request asked to keep only it (`keep_success_text`), not yet read and
  /// in place of `body` (then null): a reply that is only printed is never
  /// held as a generic value.
  std::string text{};
  /// Who answered, as `api_status_error` names it: "Tindrel API", "Tamsy",
  /// "Quarin" or "the auth host".
  std::string_view service = "Tindrel API";
  /// For a write answered with no record, a success whose body could not be
  /// read (not JSON, cut short): why. The write is done all the same, so the
  /// reply comes as one without a body instead of as a failure.
  std::optional<Error> unread{};
};

/// Reads a reply into an `ApiResponse`. Only the bytes decide whether the
/// body is JSON; a success whose body is not JSON is
/// "parse HTTP <code> <reason> JSON body" over the parser's error (for a
/// kept text, when it is printed).
Result<ApiResponse> read_response(http::Reply reply, bool keep_success_text = false);

/// The response `read_response` gives without keeping the text: a kept
/// text is read into `body` now, or fails as it would have failed there.
Result<ApiResponse> read_kept_text(ApiResponse response);

/// A failure body as text: lossy UTF-8, trimmed, at most 300 characters
/// (then "…") on one line, "unexpected response" when nothing is left.
std::string error_body_text(std::string_view bytes);

/// A service's message as an error quotes it: `cut_line`, so a message of
/// any size or shape stays one line of the report.
std::string service_message_text(std::string_view message);

/// The service's own words in a failure body: `message`, else `error`,
/// else `error.message`, each only when a string; else "unexpected response";
/// shown as `service_message_text` shows them.
std::string response_error_message(const nlohmann::ordered_json& body);

/// What a code-review command says to a 401: the user's own credential is the
/// thing to renew.
inline constexpr std::string_view kCredentialExpiredMessage =
    "Your Orvel credential is missing or expired; run `orvel auth login`.";

/// "Tindrel API returned <status>: <message>".
Error api_status_error(std::uint16_t status, const nlohmann::ordered_json& body);
/// The same, naming the service that answered: "<service> returned
/// <status>: <message>".
Error api_status_error(const ApiResponse& reply);

/// The response when its status is `expected`, otherwise `api_status_error`.
Result<ApiResponse> expect_status(ApiResponse response, std::uint16_t expected);

/// A status in 200–299. To a write, any of them says the service acted on
/// it, whether or not it is the status the command usually gets.
bool is_success(std::uint16_t status);

/// "Orvel returned a <what> this build cannot read: <decoding error>".
Error unreadable_response_error(std::string_view what, const Error& decoding_error);
/// The same, naming the service that answered in place of "Orvel" (as
/// `ApiResponse::service` does).
Error unreadable_response_error(std::string_view service, std::string_view what, const Error& decoding_error);

/// Writes `value` pretty-printed with a final line feed to a command's
/// output. Fails with "write JSON" over the cause; a failed final line feed
/// is the bare operating-system error.
Status print_json(Output& out, const nlohmann::ordered_json& value);

/// How a command ends whose write the service answered without a record to
/// show (a 204): with `--json`, `record` as `print_json` prints it, its
/// `status` member saying what happened, and `sentence` on standard error;
/// otherwise `sentence`, a line of the program's own, on `out`. So standard
/// output under `--json` holds JSON on this ending as on every other.
Status print_outcome(Output& out, bool json, std::string_view sentence, const nlohmann::ordered_json& record);

/// Prints a reply's body as `print_json` does, from its text as received
/// (`json::write_json_text`): every number as written, every member in its
/// place, a repeated key included. Without a text (an empty body), the body
/// value: "null". A kept text that is no JSON fails as `read_response`
/// would have failed, before anything is written.
Status print_reply(Output& out, const ApiResponse& reply);

/// A reply shown as it came: under `--json` as `print_reply` prints it;
/// otherwise in the same form with each string and key cut as a line cuts a
/// value (`json::write_json_text_cut`), so that one value of any size
/// leaves the rest of the reply in sight on the terminal.
Status show_reply(Output& out, const ApiResponse& reply, bool json);

/// `print_reply` of the member `key` of the reply's top-level object (the
/// value `body[key]` reads), for a command that prints one member.
Status print_reply_member(Output& out, const ApiResponse& reply, std::string_view key);

/// `print_reply` in the compact form, on one line: one reply of a series
/// printed as JSON lines.
Status print_reply_line(Output& out, const ApiResponse& reply);

/// One member of an object of replies.
struct ReplyMember {
  std::string_view key;
  const ApiResponse* reply;
};

/// Prints, as `print_json` does, an object whose members are replies, each
/// as `print_reply` prints it: a record a command makes of several replies.
Status print_reply_object(Output& out, std::initializer_list<ReplyMember> members);

/// Prints the JSON document `text` as `print_reply` prints a reply's text: a
/// record a command assembles from values as received (`json::member_text`,
/// `json::element_texts`, `json::set_member_as_written`). A text that is no
/// JSON document fails with the reader's error, having written nothing.
Status print_json_as_received(Output& out, std::string_view text);

/// `print_json_as_received`, or for a person (without `--json`) the same
/// with each string and key cut as `show_reply` cuts them.
Status show_json_as_received(Output& out, std::string_view text, bool json);

/// Prints the reply's body as `print_reply` does when its status is
/// `expected`; otherwise fails with `api_status_error` and writes nothing.
/// A kept text is read as `read_response` would have read it, failing the
/// same way before anything is written.
Status print_json_or_error(Output& out, const ApiResponse& reply, std::uint16_t expected);

}  // namespace orvel

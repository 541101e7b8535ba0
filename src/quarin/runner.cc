/*
 * Shared helpers for the quarin runners. A runner sends its request through fetch_thread,
 * patch_thread, post_thread_action or run_reading. These check the reply: a 404 under a thread
 * path means the thread is unknown, a read must be a 200, and a write may have any success status.
 * The checked reply is then printed by print_json_or_text or show_accepted_write, as JSON or
 * through a TextForm. The helpers also fix the rules for reading standard input and for building
 * receipts. applied_but_unread reports a failed follow-up read on stderr and still succeeds.
 */
#include "src/quarin/runner.h"

#include <unistd.h>

#include <utility>

#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/config/text_file.h"
#include "src/sys/stdin.h"

namespace orvel::quarin {

// The board's message is taken from the reply body. A 409 passes that message on alone. Any other
// status is named together with the label, so label "pull" with status 500 gives "Quarin pull
// request failed (500: <message>)".
Error quarin_http_error(std::uint16_t status, const ApiResponse& response, std::string_view label) {
  const std::string message(response_error_message(response.body));
  switch (status) {
    case 401:
      return Error("Quarin rejected the credential (401: " + message +
                   "). Run `orvel auth login` for your own credential, or `orvel persona ensure <slug>` for a "
                   "persona's.");
    case 403:
      return Error("Quarin refused the " + std::string(label) + " request (403: " + message +
                   "). The account (or a persona's owning account) must be on the `product.quarin` allowlist "
                   "\u2014 an operator admits it with the `preview-access open quarin <email>` ops verb.");
    case 409:
      return Error(message);
    default:
      return Error("Quarin " + std::string(label) + " request failed (" + std::to_string(status) + ": " + message +
                   ")");
  }
}

Result<ApiResponse> expect_quarin_ok(ApiResponse response, std::string_view label) {
  // Only a 200 passes. A 201 or 204 on a read falls through to quarin_http_error.
  if (response.status == 200) return response;
  return quarin_http_error(response.status, response, label);
}

Result<ApiResponse> expect_quarin_accepted(ApiResponse response, std::string_view label) {
  // Any status that is_success accepts passes. Any other status is turned into an error message.
  if (is_success(response.status)) return response;
  return quarin_http_error(response.status, response, label);
}

Error no_such_thread(std::string_view id) {
  return Error("no thread " + std::string(id) + ". Run `orvel quarin ls` to see what exists.");
}

namespace {

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath reading_path(std::string name) { return {"api", "quarin", std::move(name)}; }

// A 404 means the thread, not the request: the board knows no such id. A
// write is taken with any success status; a reading brings its record with 200.
Result<ApiResponse> thread_reply(Result<ApiResponse> reply, std::string_view id, std::string_view label,
                                 bool write) {
  // The transport error is checked first. The 404 test comes before the read or write check, so a
  // write to an unknown id also reports that no such thread exists.
  if (!reply) return std::move(reply).error();
  if (reply->status == 404) return no_such_thread(id);
  if (write) return expect_quarin_accepted(std::move(reply).value(), label);
  return expect_quarin_ok(std::move(reply).value(), label);
}

}  // namespace

boost::asio::awaitable<Result<ApiResponse>> fetch_thread(const ApiClient& client, std::string id, std::string label) {
  Result<ApiResponse> reply = co_await client.get(thread_path(id));
  co_return thread_reply(std::move(reply), id, label, false);
}

boost::asio::awaitable<Result<ApiResponse>> patch_thread(const ApiClient& client, std::string id, Json body,
                                                         std::string label) {
  Result<ApiResponse> reply = co_await client.patch(thread_path(id), std::move(body));
  co_return thread_reply(std::move(reply), id, label, true);
}

boost::asio::awaitable<Result<ApiResponse>> post_thread_action(const ApiClient& client, std::string id,
                                                               std::string action, Json body, std::string label) {
  // The action is appended as one more segment. For example, id "t1" with action <action> gives
  // api/quarin/threads/t1/<action>.
  RequestPath path = thread_path(id);
  path.push_back(std::move(action));
  Result<ApiResponse> reply = co_await client.post(std::move(path), std::move(body));
  co_return thread_reply(std::move(reply), id, label, true);
}

// Each "-" value goes into one request, as a file named on the command line
// does; an endless input ends at the same bound.
Result<std::string> read_stdin_text(std::string_view option) {
  // The read is bounded by kNamedTextLimit, and "read stdin" is added to any error. Empty input is
  // refused with an error that names the option.
  ORVEL_ASSIGN_OR_RETURN(std::string input, read_stdin(kNamedTextLimit).context("read stdin"));
  ORVEL_TRY(refuse_empty_stdin(option, input));
  return input;
}

Result<std::optional<std::string>> stdin_or_value(std::string_view option, std::optional<std::string> value) {
  // An absent value, or any value other than "-", is returned unchanged. A "-" is replaced by
  // standard input with the white space around it trimmed.
  if (!value || *value != "-") return value;
  ORVEL_ASSIGN_OR_RETURN(std::string input, read_stdin_text(option));
  return std::optional<std::string>(std::string(trim_white_space(input)));
}

Status refuse_two_stdin_options(std::initializer_list<StdinOption> options) {
  // `first` records the earliest option given as "-". A second "-" fails and names both options in
  // the order given. With zero or one "-", the call succeeds.
  const StdinOption* first = nullptr;
  for (const StdinOption& option : options) {
    if (option.value != "-") continue;
    if (first)
      return Error(std::string(first->name) + " - and " + std::string(option.name) +
                   " - both name stdin, which can be read once; give one of them as text");
    first = &option;
  }
  return {};
}

void insert_optional_text(Json& body, std::string_view key, const std::optional<std::string>& text) {
  // An absent text leaves the key out of the body entirely, rather than writing a null.
  if (text) body[std::string(key)] = *text;
}

std::string show_command(std::string_view id) { return "orvel quarin show " + shell_arguments({id}); }

std::optional<std::string_view> command_id(const Json& reply) {
  // An id that is empty or longer than 1024 bytes gives no command, so callers fall back to their
  // own default.
  constexpr std::size_t kMaxIdBytes = 1024;
  std::optional<std::string_view> id = filled_text(reply, "id");
  if (!id || id->size() > kMaxIdBytes) return std::nullopt;
  return id;
}

std::string show_command_of(const Json& reply, std::string otherwise) {
  std::optional<std::string_view> id = command_id(reply);
  // For example, a pull reply without a usable "id" gives the fallback passed in, "orvel quarin ls
  // --mine".
  return id ? show_command(*id) : otherwise;
}

std::vector<std::string> drop_blank_items(std::vector<std::string> items) {
  std::vector<std::string> kept;
  for (std::string& item : items)
    if (!trim_white_space(item).empty()) kept.push_back(std::move(item));
  return kept;
}

TextForm text_form(std::function<void(std::string&, const Json&)> render) {
  // This wraps a renderer that cannot fail into a TextForm that always returns an ok Status.
  return [render = std::move(render)](std::string& text, const Json& reply) {
    render(text, reply);
    return Status();
  };
}

Status write_view(Output& out, const std::function<Status(std::string&)>& render) {
  std::string text;
  // Whatever text the renderer produced is written even if rendering failed. A write failure takes
  // priority; otherwise the renderer's own status is returned.
  Status rendered = render(text);
  if (Status written = out.write(text); !written) return written;
  return rendered;
}

Status print_json_or_text(Output& out, bool json, const ApiResponse& reply, const TextForm& text_form) {
  if (json) return print_reply(out, reply);
  return write_view(out, [&](std::string& text) { return text_form(text, reply.body); });
}

namespace {

// Only integers count as whole numbers. Floating-point numbers, booleans and null map to `any`.
MemberType type_of(const Json& value) {
  if (value.is_string()) return MemberType::text;
  if (value.is_array()) return MemberType::list;
  if (value.is_object()) return MemberType::object;
  if (value.is_number_integer()) return MemberType::whole_number;
  return MemberType::any;
}

}  // namespace

std::vector<WrittenMember> echoed_members(const Json& body, std::initializer_list<std::string_view> keys) {
  std::vector<WrittenMember> members;
  for (std::string_view key : keys) {
    const Json* sent = held(body, key);
    // A member that was not sent, or that was sent as an empty string, is skipped, so the receipt
    // never claims a write the request left blank.
    if (!sent || (sent->is_string() && sent->get_ref<const std::string&>().empty())) continue;
    members.push_back(written(std::string(key), type_of(*sent)));
  }
  return members;
}

WriteReceipt board_receipt(const cli::Receipt& declared, std::string accepted, std::string shown_by,
                           std::vector<WrittenMember> also) {
  // Extra members go after the ones the declaration lists.
  WriteReceipt write = receipt_of(declared, std::move(accepted), std::move(shown_by));
  for (WrittenMember& member : also) write.members.push_back(std::move(member));
  return write;
}

Status show_accepted_write(RunContext& run, const ApiResponse& reply, const WriteReceipt& write,
                           const TextForm& view) {
  const bool json = run.json;
  // `json` is copied into the lambda and `view` is taken by reference. The lambda is used only
  // within this show_receipt call.
  return show_receipt(run.out, reply, write, json, [json, &view](Output& out, const ApiResponse& accepted) -> Status {
    if (json) return print_reply(out, accepted);
    std::string text;
    ORVEL_TRY(view(text, accepted.body));
    return out.write(text);
  });
}

Status applied_but_unread(std::string_view accepted, std::string_view unread, std::string_view unshown,
                          const Error& why, std::string_view then) {
  // Each message in the error's chain is added after a colon, and the whole line is collapsed to
  // one line by one_line. The result of the stderr write is ignored and success is returned, so
  // the command still succeeds after a write that was accepted.
  std::string line = "warning: " + std::string(accepted) + ", but " + std::string(unread) + " could not be read, so " +
                     std::string(unshown);
  for (const std::string& message : why.chain()) line += ": " + message;
  line += "; " + std::string(then);
  FdOutput err(STDERR_FILENO);
  (void)err.write_line(one_line(line));
  return {};
}

boost::asio::awaitable<Status> run_reading(RunContext& run, std::string name,
                                           void (*view)(std::string&, const Json&)) {
  // `name` serves as both the path leaf, api/quarin/<name>, and the label in error messages. A 404
  // here is not read as an unknown thread.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->get(reading_path(name)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), name));
  // The plain function pointer is copied into the lambda and wrapped so that it returns an ok
  // Status.
  co_return print_json_or_text(run.out, run.json, ok, [view](std::string& text, const Json& r) {
    view(text, r);
    return Status();
  });
}

boost::asio::awaitable<Status> run_thread_view(RunContext& run, std::string id, std::string label, TextForm view) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await fetch_thread(*run.client, std::move(id), std::move(label)));
  // The thread was read with fetch_thread, so an unknown id has already become no_such_thread and
  // only a 200 reply reaches this point.
  co_return print_json_or_text(run.out, run.json, thread, view);
}

RequestPath threads_path() { return {"api", "quarin", "threads"}; }

RequestPath thread_path(std::string id) { return {"api", "quarin", "threads", std::move(id)}; }

}  // namespace orvel::quarin

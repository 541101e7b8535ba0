#pragma once

// What every board verb shares: the reply check with the board's error texts
// (each names its request by an action label), fetching and patching one
// thread, values read from standard input, request bodies built key by key,
// and printing a reply as JSON or as the verb's text view.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/client/write_receipt.h"
#include "src/program/output.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The board's error for a reply it did not accept: the credential and
/// allowlist refusals with what mends them, a conflict in the board's own
/// words, and every other status with the request's `label`.
Error quarin_http_error(std::uint16_t status, const ApiResponse& response, std::string_view label);

/// The response to a reading when its status is 200, else
/// `quarin_http_error`.
Result<ApiResponse> expect_quarin_ok(ApiResponse response, std::string_view label);

/// The reply of a write, which Quarin took with any success status; else
/// `quarin_http_error`.
Result<ApiResponse> expect_quarin_accepted(ApiResponse response, std::string_view label);

/// "no thread {id}. …", the id exactly as the user typed it.
Error no_such_thread(std::string_view id);

/// The board's threads, and one of them.
RequestPath threads_path();
RequestPath thread_path(std::string id);

/// The thread `id` (a thread id or a workstream's slug): the accepted
/// reply, whose body is the thread.
boost::asio::awaitable<Result<ApiResponse>> fetch_thread(const ApiClient& client, std::string id, std::string label);

/// Changes the thread `id` with `body` and returns the board's reply (the
/// thread), accepted with any success status.
boost::asio::awaitable<Result<ApiResponse>> patch_thread(const ApiClient& client, std::string id, Json body,
                                                         std::string label);

/// Posts `body` to the thread's `action` ("edit", "suggest", "settle") and
/// returns the board's reply (the thread), accepted with any success status;
/// a 404 is the no-such-thread error.
boost::asio::awaitable<Result<ApiResponse>> post_thread_action(const ApiClient& client, std::string id,
                                                               std::string action, Json body, std::string label);

/// All of standard input as UTF-8 text, untrimmed, up to 16 MiB (as a
/// named text file), for `option` given as "-"; fails with "read stdin", and
/// input that is empty or only white space is refused (`refuse_empty_stdin`).
Result<std::string> read_stdin_text(std::string_view option);

/// The value as given, unless it is exactly "-": then standard input read
/// for `option` by `read_stdin_text`, trimmed of white space at both ends.
Result<std::optional<std::string>> stdin_or_value(std::string_view option, std::optional<std::string> value);

/// An option of a verb that reads "-" from standard input, and its value.
struct StdinOption {
  std::string_view name;
  const std::optional<std::string>& value;
};

/// Refuses two options given as "-": standard input is read once, so the
/// second would be left out of the request.
Status refuse_two_stdin_options(std::initializer_list<StdinOption> options);

/// Sets `key` to the text when one was given; an absent option adds no key.
void insert_optional_text(Json& body, std::string_view key, const std::optional<std::string>& text);

/// "orvel quarin show ID", the id quoted so that the command reads that
/// thread: the command a warning names to see a thread.
std::string show_command(std::string_view id);

/// The `id` a reply names when it is one a command line carries: a text of
/// at most 1 KiB (a reply's value may be of any size).
std::optional<std::string_view> command_id(const Json& reply);

/// The command that shows the thread whose id a reply names (`command_id`);
/// else `otherwise`.
std::string show_command_of(const Json& reply, std::string otherwise);

/// The items that hold more than white space, untrimmed and in order.
std::vector<std::string> drop_blank_items(std::vector<std::string> items);

/// A view's text form: appends its lines for `reply` to the text.
using TextForm = std::function<Status(std::string&, const Json&)>;

/// A view that cannot fail (a receipt, a list) as a text form.
TextForm text_form(std::function<void(std::string&, const Json&)> render);

/// Writes what `render` appends to the output in one write, also when it
/// fails midway, so the lines before the fault are shown; a failed write is
/// returned before the view's own error.
Status write_view(Output& out, const std::function<Status(std::string&)>& render);

/// With `--json` the reply as received (`print_reply`); otherwise the
/// view's text form of its body.
Status print_json_or_text(Output& out, bool json, const ApiResponse& reply, const TextForm& text_form);

/// The members of `body` named in `keys` that the board's reply holds again
/// as they were sent (a text as a text, a list as a list): those the write
/// set. A key left out of the body, or sent as null or "", sets nothing the
/// receipt can show.
std::vector<WrittenMember> echoed_members(const Json& body, std::initializer_list<std::string_view> keys);

/// The receipt `declared` in the tree for a write told as `accepted`, whose
/// record `shown_by` shows, with the members only the request decides
/// (`also`) after the declared ones.
WriteReceipt board_receipt(const cli::Receipt& declared, std::string accepted, std::string shown_by,
                           std::vector<WrittenMember> also = {});

/// How a board write ends once Quarin accepted it (`show_receipt`): with
/// `--json` the reply, otherwise `view` of its body, once the body holds
/// what `write` names. The view reads the members the write did not touch
/// as the board's views read any record.
Status show_accepted_write(RunContext& run, const ApiResponse& reply, const WriteReceipt& write,
                           const TextForm& view);

/// How a write ends that the board applied when a read after it (a lane read
/// back, a ticket followed) fails: one warning, "warning: <accepted>, but
/// <unread> could not be read, so <unshown>: <why>; <then>", and success.
/// The write is done: a script that took a failure for it would send it
/// again.
Status applied_but_unread(std::string_view accepted, std::string_view unread, std::string_view unshown,
                          const Error& why, std::string_view then);

/// `focus`, `velocity` and the board's lists (`ws ls`, `horizon ls`, `tags`):
/// GET of the board's reading `name`, then the reply as JSON or as `view`.
boost::asio::awaitable<Status> run_reading(RunContext& run, std::string name,
                                           void (*view)(std::string&, const Json&));

/// `show` and `brief`: the thread `id`, as JSON or as `view`.
boost::asio::awaitable<Status> run_thread_view(RunContext& run, std::string id, std::string label, TextForm view);

}  // namespace orvel::quarin

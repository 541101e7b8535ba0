#include "src/inbox/inbox.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/json/json_writer.h"
#include "lib/base/utf8.h"
#include "lib/base/uuid.h"
#include "src/inbox/page.h"
#include "src/inbox/walk.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;
using Ls = cli::InboxCommand::Ls;

/// The reply's body when its status is 200; `id` names the notification of a
/// `read` or `clear`, whose 404 says it is not in this inbox.
Result<Json> inbox_error(ApiResponse response, const std::optional<std::string>& id) {
  if (response.status == 200) return std::move(response.body);
  const std::string message(response_error_message(response.body));
  if (response.status == 401) {
    return Error("The Orvel inbox rejected the credential (401: " + message +
                 "). Run `orvel auth login` for your own credential, or `orvel persona ensure "
                 "<slug>` for a persona's.");
  }
  if (response.status == 404 && id) return Error("notification " + *id + " was not found in this inbox.");
  return Error("The Orvel inbox returned " + std::to_string(response.status) + ": " + message);
}

RequestPath notifications_path() { return {"api", "notifications"}; }

boost::asio::awaitable<Result<Json>> fetch_inbox_page(const ApiClient& client,
                                                      std::optional<std::string> cursor) {
  QueryPairs query;
  if (cursor) query.emplace_back("cursor", std::move(*cursor));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                            co_await client.get_with_query(notifications_path(), std::move(query)));
  ORVEL_CO_ASSIGN_OR_RETURN(Json page, inbox_error(std::move(response), std::nullopt));
  ORVEL_CO_TRY(parse_inbox_page(page));
  co_return page;
}

boost::asio::awaitable<Status> list_one_page(const ApiClient& client, std::optional<std::string> cursor,
                                             bool json, Output& out) {
  if (cursor && trim_white_space(*cursor).empty()) {
    co_return Error(
        "--cursor was given an empty value. Pass the token printed by the previous page's footer, "
        "or omit --cursor for the first page.");
  }
  ORVEL_CO_ASSIGN_OR_RETURN(Json page, co_await fetch_inbox_page(client, std::move(cursor)));
  if (json) co_return print_json(out, page);
  co_return print_inbox_page(out, inbox_page_table(page), page);
}

boost::asio::awaitable<Status> list_all_pages(const ApiClient& client, std::uint32_t max_pages,
                                              bool json, Output& out) {
  InboxWalk walk(max_pages);
  std::vector<InboxRow> rows;
  std::optional<std::string> cursor;
  while (true) {
    ORVEL_CO_ASSIGN_OR_RETURN(Json page, co_await fetch_inbox_page(client, cursor));
    ORVEL_CO_TRY(walk.take_ids(page));
    if (json) {
      // Each page goes out before the next is asked for, so a long inbox streams.
      ORVEL_CO_TRY(out.write_raw(json::to_compact(page) + "\n").context("write JSON"));
    } else {
      std::vector<InboxRow> more = inbox_page_table(page);
      rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
    }
    ORVEL_CO_ASSIGN_OR_RETURN(cursor, walk.next_cursor(page));
    if (!cursor) break;
  }
  if (!json) ORVEL_CO_TRY(print_inbox_all(out, rows));
  // The summary is a notice beside the output, not part of it: a standard
  // error that cannot be written does not undo a complete listing.
  FdOutput err(STDERR_FILENO);
  (void)err.write(walk.summary());
  co_return Status{};
}

boost::asio::awaitable<Status> list(const ApiClient& client, Ls ls, bool json, Output& out) {
  // The command line already ties the two together; a record made any other
  // way is held to the same rule.
  if (ls.all != ls.max_pages.has_value()) co_return Error("--all and --max-pages must be given together");
  if (ls.all) co_return co_await list_all_pages(client, *ls.max_pages, json, out);
  co_return co_await list_one_page(client, std::move(ls.cursor), json, out);
}

/// `id` is the normalised form: only it reaches the path, whatever form was typed.
boost::asio::awaitable<Status> mark_notification(const ApiClient& client, std::string id, std::string verb,
                                                 std::string done_text, bool json, Output& out) {
  RequestPath path{"api", "notifications", id, std::move(verb)};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.post(std::move(path), Json::object()));
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, inbox_error(std::move(response), id));
  if (json) co_return print_json(out, body);
  co_return out.write(id + " " + done_text + ".\n");
}

}  // namespace

boost::asio::awaitable<Status> run_inbox(ApiClient client, cli::InboxCommand command, bool json,
                                         Output& out) {
  using I = cli::InboxCommand;
  if (auto* ls = std::get_if<I::Ls>(&command.verb)) {
    co_return co_await list(client, std::move(*ls), json, out);
  }
  if (auto* read = std::get_if<I::Read>(&command.verb)) {
    co_return co_await mark_notification(client, format_uuid(read->id), "read", "marked read", json, out);
  }
  const auto& clear = std::get<I::Clear>(command.verb);
  co_return co_await mark_notification(client, format_uuid(clear.id), "clear", "cleared", json, out);
}

}  // namespace orvel

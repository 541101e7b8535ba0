// `inbox ls`: one page of notifications, or every page with `--all`.

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/json/json_writer.h"
#include "lib/base/utf8.h"
#include "src/inbox/inbox.h"
#include "src/inbox/notifications.h"
#include "src/inbox/page.h"
#include "src/inbox/walk.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

RequestPath notifications_path() { return {"api", "notifications"}; }

boost::asio::awaitable<Result<ApiResponse>> fetch_inbox_page(const ApiClient& client,
                                                             std::optional<std::string> cursor) {
  QueryPairs query;
  if (cursor) query.emplace_back("cursor", std::move(*cursor));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                            co_await client.get_with_query(notifications_path(), std::move(query)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse page, inbox::inbox_error(std::move(response), std::nullopt));
  ORVEL_CO_TRY(parse_inbox_page(page.body));
  co_return page;
}

boost::asio::awaitable<Status> list_one_page(const ApiClient& client, std::optional<std::string> cursor,
                                             bool json, Output& out) {
  if (cursor && trim_white_space(*cursor).empty()) {
    co_return Error(
        "--cursor was given an empty value. Pass the token printed by the previous page's footer, "
        "or omit --cursor for the first page.");
  }
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse page, co_await fetch_inbox_page(client, std::move(cursor)));
  if (json) co_return print_reply(out, page);
  co_return print_inbox_page(out, inbox_page_table(page.body), page.body);
}

boost::asio::awaitable<Status> list_all_pages(const ApiClient& client, std::uint32_t max_pages,
                                              bool json, Output& out) {
  InboxWalk walk(max_pages);
  std::vector<InboxRow> rows;
  std::optional<std::string> cursor;
  while (true) {
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await fetch_inbox_page(client, cursor));
    const Json& page = reply.body;
    ORVEL_CO_TRY(walk.take_ids(page));
    if (json) {
      // Each page goes out before the next is asked for, so a long inbox streams.
      ORVEL_CO_TRY(print_reply_line(out, reply));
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

}  // namespace

boost::asio::awaitable<Status> run_inbox_ls(RunContext& run, cli::InboxCommand::Ls ls) {
  // The command line already ties the two together; a record made any other
  // way is held to the same rule.
  if (ls.all != ls.max_pages.has_value()) co_return Error("--all and --max-pages must be given together");
  if (ls.all) co_return co_await list_all_pages(*run.client, *ls.max_pages, run.json, run.out);
  co_return co_await list_one_page(*run.client, std::move(ls.cursor), run.json, run.out);
}

}  // namespace orvel

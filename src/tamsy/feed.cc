// `orvel tamsy feed`: one page of published verdicts, and how to read the
// next.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/json.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/tamsy/cards/verdict_records.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/tamsy.h"
#include "src/tamsy/verdict_render.h"

namespace orvel {

namespace {

/// The page as JSON, or as the feed table with its footer.
Status print_feed(Output& out, bool json, const ApiResponse& reply, std::string_view sort,
                  const std::optional<std::string>& cursor) {
  if (json) return print_reply(out, reply);
  ORVEL_ASSIGN_OR_RETURN(FeedDto feed, decode_reply<FeedDto>(reply.body, "payload"));
  return render_feed(out, feed, sort, cursor);
}

boost::asio::awaitable<Status> read_feed(RunContext& run, std::optional<std::string> cursor, cli::FeedSort sort) {
  const std::string& sort_name = cli::value_name(sort);
  QueryPairs query = {{"sort", sort_name}};
  if (cursor) query.emplace_back("cursor", *cursor);
  RequestPath path = {"v1", "tamsy", "feed"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                            co_await run.client->get_with_query(std::move(path), std::move(query)));
  if (response.status != 200) co_return tamsy_http_error(response.status, response.body, "feed");
  co_return print_feed(run.out, run.json, response, sort_name, cursor);
}

}  // namespace

boost::asio::awaitable<Status> run_feed(RunContext& run, cli::TamsyCommand::Feed command) {
  // Before any request: a blank cursor would silently start at page one.
  Result<std::optional<std::string>> cursor = check_cursor(std::move(command.cursor));
  if (!cursor) return async::ready<Status>(std::move(cursor).error());
  return read_feed(run, std::move(cursor).value(), command.sort);
}

}  // namespace orvel

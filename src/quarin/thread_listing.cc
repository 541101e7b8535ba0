/*
 * Fetches the board's thread listing for `ls` and prints it as JSON or text, either as one page
 * or, for --all, as every page merged into one response. list_threads picks the page size, then
 * calls fetch_page once or calls fetch_all, which calls fetch_page in a loop that follows
 * nextCursor. fetch_page builds the query (limit, then cursor, then filters), picks the threads
 * route or the waiting-on-me route by whether filters are present, and checks each reply before
 * returning it. fetch_all keeps both the parsed items and their raw text, so the merged response
 * carries each thread as the board wrote it.
 */
#include "src/quarin/thread_listing.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/base/json/as_written.h"
#include "lib/base/json/json_writer.h"

#include "src/client/response.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/record.h"
#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

namespace {

// Page size when no --limit is given. --all always uses kAllPageSize and ignores --limit.
constexpr std::size_t kDefaultPageSize = 50;
constexpr std::size_t kAllPageSize = 200;

// Only a present value adds a pair. A present empty string is still sent, as an empty value.
void add_if_given(QueryPairs& pairs, std::string_view key, const std::optional<std::string>& value) {
  if (value) pairs.emplace_back(key, *value);
}

// The error for a 404 on the waiting-on-me route. It replaces the generic failure wording, because
// that route is the one a server may lack.
Error waiting_on_me_predates() {
  return Error(
      "`ls --waiting-on-me` needs GET /api/quarin/waiting-on-me, and this Quarin server answered 404: the server "
      "predates --waiting-on-me.");
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
QueryPairs first_pairs(std::size_t page_size) { return {{"limit", std::to_string(page_size)}}; }

// No filters means the caller asked for --waiting-on-me, which has its own route instead of a
// query flag.
RequestPath listing_path(bool waiting_on_me) {
  return {"api", "quarin", waiting_on_me ? "waiting-on-me" : "threads"};
}

// Holds references only, so the client and the filters must outlive every co_await of fetch_page
// and fetch_all.
struct PageRequest {
  const ApiClient& client;
  const std::optional<ThreadFilters>& filters;
  std::size_t page_size;
};

// A 404 is singled out only on the waiting-on-me route. On the threads route it goes through
// expect_quarin_ok like any other failure. check_thread_page then validates the body against the
// page size asked for.
boost::asio::awaitable<Result<ApiResponse>> fetch_page(const PageRequest& request,
                                                       std::optional<std::string> cursor) {
  QueryPairs pairs = first_pairs(request.page_size);
  if (cursor) pairs.emplace_back("cursor", std::move(*cursor));
  const bool waiting_on_me = !request.filters;
  if (request.filters) thread_list_query(*request.filters, pairs);
  Result<ApiResponse> reply =
      co_await request.client.get_with_query(listing_path(waiting_on_me), std::move(pairs));
  if (!reply) co_return std::move(reply).error();
  if (waiting_on_me && reply->status == 404) co_return waiting_on_me_predates();
  Result<ApiResponse> ok = expect_quarin_ok(std::move(reply).value(), waiting_on_me ? "waiting-on-me" : "threads");
  if (!ok) co_return std::move(ok).error();
  if (Status s = check_thread_page(ok->body, request.page_size); !s) co_return std::move(s).error();
  co_return ok;
}

// The threads of a page as the board wrote them, in the order of the
// parsed `items` (the later member when the key is repeated).
Result<std::vector<std::string_view>> page_items_as_written(std::string_view page) {
  // Errors from the raw-text scan propagate unchanged. A missing member and a non-array member
  // each get their own message.
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string_view> items, json::member_text(page, "items"));
  if (!items) return Error("invalid thread listing: no items");
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::vector<std::string_view>> elements, json::element_texts(*items));
  if (!elements) return Error("invalid thread listing: items is not an array");
  return std::move(*elements);
}

// Follows the cursor to the end, refusing a listing that changes, repeats
// or stalls under it: a merged result must be every thread exactly once.
// The merged listing keeps each thread as the board wrote it, beside the
// value the text form reads.
boost::asio::awaitable<Result<ApiResponse>> fetch_all(const PageRequest& request) {
  // items is the parsed list used for id checks and the text form. items_text is the comma-joined
  // raw elements used for the merged JSON text. ids and cursors catch a repeated thread or a
  // cursor loop.
  Json items = Json::array();
  std::string items_text;
  std::unordered_set<std::string> ids, cursors;
  std::optional<std::uint64_t> first_total;
  std::optional<std::string> cursor;
  while (true) {
    Result<ApiResponse> reply = co_await fetch_page(request, cursor);
    if (!reply) co_return std::move(reply).error();
    Json& page = reply->body;
    // Every page must report the total of the first. With total 450, a second page reporting 451
    // means the board changed underneath, and the merged result would be wrong.
    const std::uint64_t total = page_total(page);
    if (first_total && *first_total != total)
      co_return Error("thread listing changed while reading --all; restart the command");
    first_total = total;
    // Taken from reply->text, the unparsed body, so it does not depend on the parsed items being
    // moved out just below.
    Result<std::vector<std::string_view>> written = page_items_as_written(reply->text);
    if (!written) co_return std::move(written).error();
    for (std::string_view item_text : *written) {
      if (!items_text.empty()) items_text += ',';
      json::append_compact_json_text(items_text, item_text);
    }
    // The moved-from entries stay in the page. Each id must be new across all pages, otherwise the
    // merged list would hold a thread twice.
    for (Json& item : page.at("items")) {
      if (!ids.insert(std::string(text(item, "id"))).second)
        co_return Error("thread listing repeated a thread while reading --all; restart the command");
      items.push_back(std::move(item));
    }
    const Json& next = page.at("nextCursor");
    // Any non-string nextCursor, null included, ends the listing.
    cursor = next.is_string() ? std::optional<std::string>(next.get<std::string>()) : std::nullopt;
    if (items.size() > total) co_return Error("invalid thread listing: returned more threads than its total");
    // Trace with total 450 and page size 200: the pages give 200, 400, then 450 items, and only
    // the last one has no cursor, so the loop ends with exactly 450. Ending below the total is an
    // error.
    if (!cursor) {
      if (items.size() != total)
        co_return Error("incomplete thread listing: --all did not reach the reported total");
      break;
    }
    // A cursor seen before would loop forever. A cursor still offered once every thread is in hand
    // would fetch threads past the total, so both count as no progress.
    if (!cursors.insert(*cursor).second || items.size() == total)
      co_return Error("thread pagination made no progress; restart the command");
  }
  ApiResponse merged;
  merged.status = 200;
  // The text's total is items.size(), which equals the board's total at this point. nextCursor is
  // written as null so the merged record reads as one final page.
  merged.text =
      R"({"total":)" + std::to_string(items.size()) + R"(,"items":[)" + items_text + R"(],"nextCursor":null})";
  merged.body = Json::object();
  merged.body["total"] = items.size();
  merged.body["items"] = std::move(items);
  merged.body["nextCursor"] = nullptr;
  co_return merged;
}

}  // namespace

// Pairs are appended in a fixed order, so the same filters always give the same query string. Each
// tag is a separate repeated "tag" pair, and the boolean flags are sent only when set.
void thread_list_query(const ThreadFilters& filters, QueryPairs& pairs) {
  add_if_given(pairs, "state", filters.state);
  add_if_given(pairs, "stage", filters.stage);
  add_if_given(pairs, "type", filters.thread_type);
  add_if_given(pairs, "lane", filters.lane);
  add_if_given(pairs, "workstream", filters.workstream);
  add_if_given(pairs, "owner", filters.owner);
  add_if_given(pairs, "q", filters.q);
  for (const std::string& tag : filters.tag) pairs.emplace_back("tag", tag);
  if (filters.mine) pairs.emplace_back("mine", "true");
  if (filters.unsettled) pairs.emplace_back("unsettled", "true");
  add_if_given(pairs, "since", filters.since);
}

boost::asio::awaitable<Status> list_threads(RunContext& run, std::optional<ThreadFilters> filters,
                                            std::optional<std::string> cursor, std::optional<std::uint16_t> limit,
                                            bool all) {
  // With --all the cursor argument is ignored and every page starts from the first.
  const PageRequest request{*run.client, filters, all ? kAllPageSize : limit.value_or(kDefaultPageSize)};
  // g++ 12: see lib/base/async/COROUTINES.md, rule 4.
  // Every page of --all is merged into a record of the command's own.
  Result<ApiResponse> listing = ApiResponse();
  if (all) {
    listing = co_await fetch_all(request);
  } else {
    listing = co_await fetch_page(request, std::move(cursor));
  }
  if (!listing) co_return std::move(listing).error();
  co_return print_json_or_text(run.out, run.json, *listing, render_thread_list);
}

}  // namespace orvel::quarin

#include "src/quarin/rank.h"

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

#include "lib/base/shell_quote.h"
#include "src/client/unread_reply.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

constexpr std::string_view kLanePageSize = "200";

Json value_rank_body(std::int32_t n) {
  Json body = Json::object();
  body["valueRank"] = n;
  return body;
}

QueryPairs lane_query(const std::string& lane, std::uint64_t page) {
  return {{"lane", lane}, {"pageSize", std::string(kLanePageSize)}, {"page", std::to_string(page)}};
}

// Every page of the lane, in order. The board's `pageCount` alone is not
// trusted to end the reading: a page after the first that brings no thread
// not seen before ends it too, so a huge count with empty or repeated pages
// stops at once while a sane lane reads the same.
boost::asio::awaitable<Result<Json>> read_lane(const ApiClient& client, std::string lane) {
  Json items = Json::array();
  std::set<std::string, std::less<>> seen;
  for (std::uint64_t page = 0;; ++page) {
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get_with_query(threads_path(), lane_query(lane, page)));
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "lane"));
    // A page without its threads would show the lane shorter than it is.
    const Json* threads = array(ok.body, "items");
    if (!threads) co_return Error("page " + std::to_string(page + 1) + " of the lane holds no `items`");
    bool news = false;
    for (const Json& thread : *threads) {
      news = seen.emplace(text(thread, "id")).second || news;
      items.push_back(thread);
    }
    std::optional<std::int64_t> count = integer(ok.body, "pageCount");
    const std::uint64_t page_count = count && *count >= 0 ? static_cast<std::uint64_t>(*count) : 1;
    if (page + 1 >= page_count || (page > 0 && !news)) break;
  }
  Json listing = Json::object();
  listing["items"] = std::move(items);
  co_return listing;
}

// Why a ranked thread's reply gives no lane to read back. A thread placed
// elsewhere has no value rank to show, and what the user may have meant is
// the rank of a workstream.
// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
Error no_lane(const Json& thread, const std::string& id, std::int32_t n) {
  if (object(thread, "parent") == nullptr && json::string_member(thread, "type") == nullptr)
    return Error("the reply names no lane");
  return Error(id + " is not in a lane: only ktlo and papercut threads hold a value rank; a workstream's place "
                    "under its horizon is `orvel quarin ws rank " + shell_arguments({id, std::to_string(n)}) + "`");
}

}  // namespace

std::optional<std::string> thread_lane(const Json& thread) {
  if (!thread.is_object()) return std::nullopt;
  const Json* parent = object(thread, "parent");
  const std::string* kind = parent ? json::string_member(*parent, "kind") : nullptr;
  const std::string* source = kind ? kind : json::string_member(thread, "type");
  if (!source) return std::nullopt;
  const std::string& lane = *source;
  if (lane != "ktlo" && lane != "papercut") return std::nullopt;
  return lane;
}

// The write is done once Quarin accepted it; what follows only shows where
// the thread now stands, and says what of that could not be learnt and
// which command shows it. Whatever fails after the write, the command
// succeeds: a script that saw a failure would rank the thread again. The
// JSON form is the reply alone, which the lane does not change, so only the
// text form reads the lane.
boost::asio::awaitable<Status> run_rank(RunContext& run, cli::QuarinCommand::Rank rank) {
  if (rank.n < 1) co_return Error("a value rank starts at 1; past the end of the lane means last");
  Result<ApiResponse> sent = co_await run.client->patch(thread_path(rank.id), value_rank_body(rank.n));
  if (!sent) co_return std::move(sent).error();
  if (sent->status == 404) co_return no_such_thread(rank.id);
  if (sent->status < 200 || sent->status > 299) co_return quarin_http_error(sent->status, *sent, "value rank");
  const ApiResponse& thread = *sent;
  std::optional<std::string> lane = thread_lane(thread.body);
  WriteReceipt write = board_receipt(quarin_receipts::kRank, "the value rank of " + rank.id + " was applied",
                                     lane ? "orvel quarin ls --lane " + *lane : show_command(rank.id));
  if (run.json) co_return show_receipt(run.out, thread, write, true, print_reply);
  const std::string told = accepted_with_status(write.accepted, thread);
  if (!lane) co_return warn_unshown(told, no_lane(thread.body, rank.id, rank.n), thread, write);
  if (std::optional<Error> why = unshown_because(thread, write)) co_return warn_unshown(told, *why, thread, write);
  Result<Json> read = co_await read_lane(*run.client, *lane);
  if (!read)
    co_return applied_but_unread(told, "its " + *lane + " lane", "its place in it is not shown", read.error(),
                                 "see it with `" + write.shown_by + "`");
  const Json& threads = *read;
  co_return show_receipt(run.out, thread, write, false, [&](Output& out, const ApiResponse& ranked) {
    return write_view(out, [&](std::string& text) {
      render_rank_receipt(text, ranked.body, threads, *lane);
      return Status();
    });
  });
}

}  // namespace orvel::quarin

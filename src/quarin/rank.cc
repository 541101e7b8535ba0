#include "src/quarin/rank.h"

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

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
    bool news = false;
    if (const Json* threads = array(ok.body, "items")) {
      for (const Json& thread : *threads) {
        news = seen.emplace(text(thread, "id")).second || news;
        items.push_back(thread);
      }
    }
    std::optional<std::int64_t> count = integer(ok.body, "pageCount");
    const std::uint64_t page_count = count && *count >= 0 ? static_cast<std::uint64_t>(*count) : 1;
    if (page + 1 >= page_count || (page > 0 && !news)) break;
  }
  Json listing = Json::object();
  listing["items"] = std::move(items);
  co_return listing;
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

boost::asio::awaitable<Status> run_rank(RunContext& run, cli::QuarinCommand::Rank rank) {
  if (rank.n < 1) co_return Error("a value rank starts at 1; past the end of the lane means last");
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await patch_thread(*run.client, rank.id, value_rank_body(rank.n), "value rank"));
  std::optional<std::string> lane = thread_lane(thread.body);
  if (!lane) {
    const std::string n = std::to_string(rank.n);
    co_return Error(rank.id + " is not in a lane, so it holds no value rank. Only ktlo and papercut threads do. "
                    "A workstream's place under its horizon is `orvel quarin ws rank " + rank.id + " " + n + "`.");
  }
  Result<Json> read = co_await read_lane(*run.client, *lane);
  if (!read)
    co_return std::move(read).error().context("the value rank of " + rank.id + " was applied, but its " + *lane +
                                              " lane could not be read back");
  const Json& listing = *read;
  co_return print_json_or_text(run.out, run.json, thread, [&](std::string& text, const Json& reply) {
    render_rank_receipt(text, reply, listing, *lane);
    return Status();
  });
}

}  // namespace orvel::quarin

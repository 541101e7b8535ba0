/*
 * Builds the request paths for one comment and for a verdict's comment thread, and fetches one
 * page of that thread. comment_page_reply sends the page request and turns any status other than
 * 200 into the thread's error. fetch_comment_page calls it with the body parsed as JSON and
 * returns only that body. decode_comment_thread then turns the body into a CommentThreadDto, so
 * callers fetch first and decode second.
 */
#include "src/tamsy/comment/requests.h"

#include <utility>

#include "src/tamsy/error_replies.h"

namespace orvel {

RequestPath comment_path(std::string comment_id) { return {"v1", "tamsy", "comments", std::move(comment_id)}; }

RequestPath thread_path(std::string public_id) {
  return {"v1", "tamsy", "verdicts", std::move(public_id), "comments"};
}

boost::asio::awaitable<Result<ApiResponse>> comment_page_reply(const ApiClient& client, std::string public_id,
                                                               std::string sort, std::optional<std::int64_t> limit,
                                                               std::optional<std::string> cursor, bool as_text) {
  ApiRequest request;
  request.path = thread_path(std::move(public_id));
  // Sort is always sent, while limit and cursor are added only when given, so a first page carries
  // no cursor; for example, limit 20 and no cursor gives the two pairs sort and limit=20.
  request.query = {{"sort", std::move(sort)}};
  if (limit) request.query.emplace_back("limit", std::to_string(*limit));
  if (cursor) request.query.emplace_back("cursor", std::move(*cursor));
  request.body_as_text = as_text;
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.send(std::move(request)));
  if (response.status != 200) {
    // The error reply's kept text is read before its status and body go to tamsy_http_error; if
    // that read fails, its own error is returned instead.
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse read, read_kept_text(std::move(response)));
    co_return tamsy_http_error(read.status, read.body, "comment thread");
  }
  co_return std::move(response);
}

boost::asio::awaitable<Result<nlohmann::ordered_json>> fetch_comment_page(const ApiClient& client,
                                                                          std::string public_id,
                                                                          std::string sort,
                                                                          std::optional<std::int64_t> limit,
                                                                          std::optional<std::string> cursor) {
  // With as_text false the body arrives parsed, ready for decode_comment_thread.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await comment_page_reply(client, std::move(public_id),
                                                                              std::move(sort), limit,
                                                                              std::move(cursor), false));
  co_return std::move(response.body);
}

Result<CommentThreadDto> decode_comment_thread(const nlohmann::ordered_json& value) {
  return decode_reply<CommentThreadDto>(value, "comment thread");
}

}  // namespace orvel

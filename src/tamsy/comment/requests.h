#pragma once

// What the comment verbs share: the paths they address, and one page of a
// verdict's comments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/response.h"
#include "src/tamsy/cards/comment_records.h"

namespace orvel {

/// One comment, by its id.
RequestPath comment_path(std::string comment_id);

/// The comment thread of a published verdict.
RequestPath thread_path(std::string public_id);

/// One page's reply; a status other than 200 is the thread's error. With
/// `as_text` the page is kept as received, to be printed as it is.
boost::asio::awaitable<Result<ApiResponse>> comment_page_reply(const ApiClient& client, std::string public_id,
                                                               std::string sort, std::optional<std::int64_t> limit,
                                                               std::optional<std::string> cursor, bool as_text);

/// The reply body of one page, or the error of a status other than 200.
boost::asio::awaitable<Result<nlohmann::ordered_json>> fetch_comment_page(const ApiClient& client,
                                                                          std::string public_id,
                                                                          std::string sort,
                                                                          std::optional<std::int64_t> limit,
                                                                          std::optional<std::string> cursor);

/// A page reply; one that does not decode is the unreadable-reply error
/// naming the comment thread.
Result<CommentThreadDto> decode_comment_thread(const nlohmann::ordered_json& value);

}  // namespace orvel

#pragma once

// `orvel tamsy comment`: one page of a verdict's comments, posting with
// images, deleting, voting and moderating. `run_comment` itself is declared
// with the group runner (tamsy.h).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/tamsy/comment_records.h"

namespace orvel {

/// The reply body of one page, or the error of a status other than 200.
boost::asio::awaitable<Result<nlohmann::ordered_json>> fetch_comment_page(const ApiClient& client,
                                                                          std::string public_id,
                                                                          std::string sort,
                                                                          std::optional<std::int64_t> limit,
                                                                          std::optional<std::string> cursor);

/// A page reply; one that does not decode is the unreadable-reply error
/// naming the comment thread.
Result<CommentThreadDto> decode_comment_thread(const nlohmann::ordered_json& value);

/// A comment with images must fit the service's 4000 characters once the
/// links are in, counted as the service counts: ends trimmed, composed
/// (NFC), by character.
Status check_comment_length(std::string_view text);

/// The reply as JSON, or "posted comment {id}" ("?" without a text id).
Status print_posted_comment(Output& out, bool json, const nlohmann::ordered_json& reply);

}  // namespace orvel

#pragma once

// `orvel tamsy comment list --all`: every page of a verdict's comments,
// followed by cursor up to a cap, roots already seen dropped, and printed
// only once the last page has decoded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"

namespace orvel {

/// The walk never reads more pages than this; it says so when it stops.
inline constexpr std::size_t kCommentPageCap = 50;

/// Adds the ids of `comment` and of every reply below it; values of another
/// shape are passed over.
void collect_comment_ids(const nlohmann::ordered_json& comment, std::unordered_set<std::string>& seen);

/// The walked roots as one page with no next cursor.
nlohmann::ordered_json walked_thread_json(std::int64_t comment_count, bool truncated, bool viewer_is_admin,
                                          const std::vector<nlohmann::ordered_json>& roots);

/// Text to `out`; under `json`, one root per line and a summary line last,
/// with the cap notice on standard error.
boost::asio::awaitable<Status> walk_comment_pages(const ApiClient& client, std::string public_id,
                                                  std::string sort, std::optional<std::int64_t> limit,
                                                  std::optional<std::string> cursor, Output& out, bool json);

}  // namespace orvel

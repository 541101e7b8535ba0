#pragma once

// What the `tdrl release` verbs share: where a repository's releases live,
// and the one way every verb answers, its reply printed as JSON.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"

namespace orvel {

/// The releases of `repo` (OWNER/REPO), or the refusal of a malformed name.
Result<RequestPath> releases_path(std::string_view repo);

/// One release of `repo`, named by its version.
Result<RequestPath> release_path(std::string_view repo, const std::string& version);

/// The reply to a read printed as JSON when its status is 200; any other,
/// 2xx included, is a failure.
Status print_release_reply(Output& out, Result<ApiResponse> reply);

/// The reply to a change printed as JSON (`print_accepted_reply`), whatever
/// success status brought it; a reply with nothing to print (a 204) leaves a warning saying
/// `accepted` and naming the command that shows the release of `repo` at
/// `version` (`show_receipt`). Any other status is a failure.
Status print_release_change(Output& out, bool json, Result<ApiResponse> reply, std::string_view accepted,
                            std::string_view repo, std::string_view version);

/// GETs `path` and prints the reply; a refused path sends nothing.
boost::asio::awaitable<Status> show_release_reply(RunContext& run, Result<RequestPath> path);

}  // namespace orvel

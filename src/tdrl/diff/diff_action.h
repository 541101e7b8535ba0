#pragma once

// Changing a diff's state: the one POST per action, with the persona's
// attribution when there is one, and the changed diff printed.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/tdrl/diff/diff_display.h"

namespace orvel {

/// The one extra header of a persona's write: `x-orvel-agent-runtime`.
http::Headers attribution_headers(std::string value);

/// POSTs `action` for the diff, with `x-orvel-agent-runtime` when `header`
/// holds a value, and prints the changed diff. A malformed `repo` fails
/// before anything is sent.
boost::asio::awaitable<Status> post_diff_action(const ApiClient& client, std::string_view repo,
                                                std::string diff, std::string action,
                                                nlohmann::ordered_json body,
                                                std::optional<std::string> header,
                                                DiffOutput output);

/// The actions that carry no attribution (unready, close, merge) on the diff
/// `name`: the base URL, then the name, are checked before the POST.
boost::asio::awaitable<Status> post_unattributed_diff_action(RunContext& run, std::string_view repo,
                                                             std::string name, std::string action,
                                                             nlohmann::ordered_json body);

}  // namespace orvel

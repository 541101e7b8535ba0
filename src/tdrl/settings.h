#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"

namespace orvel {

// The account's branch-freshness notifications. The runner itself,
// `run_settings`, is declared with the group's other runners in tdrl.h.

/// The account settings as the service sends them, every key kept.
boost::asio::awaitable<Result<nlohmann::ordered_json>> fetch_account_settings(const ApiClient& client);

/// The two lines of the text form. Keys that are missing or of another type
/// read as notifications off and a threshold of 3 days.
Status render_account_settings(Output& out, const nlohmann::ordered_json& settings);

}  // namespace orvel

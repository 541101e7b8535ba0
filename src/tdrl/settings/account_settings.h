#pragma once

// The account's branch-freshness notifications, as both `tdrl settings`
// verbs read them back and show them.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/program/output.h"

namespace orvel {

RequestPath account_settings_path();

/// The account settings as the service sends them, every key kept.
boost::asio::awaitable<Result<ApiResponse>> fetch_account_settings(const ApiClient& client);

/// The two lines of the text form. Keys that are missing or of another type
/// read as notifications off and a threshold of 3 days.
Status render_account_settings(Output& out, const nlohmann::ordered_json& settings);

/// Reads the settings and prints them, as JSON under `--json`.
boost::asio::awaitable<Status> show_account_settings(RunContext& run);

}  // namespace orvel

/*
 * This is the shared read-and-show path for the account settings. fetch_account_settings sends a
 * GET to v1/settings and keeps the reply only when its status is 200. show_account_settings prints
 * that reply: whole through print_reply under --json, or as two text lines otherwise.
 * render_account_settings reads the two keys leniently through the json member helpers, using off
 * and a 3-day threshold for any key that cannot be read.
 */
#include "src/tdrl/settings/account_settings.h"

#include "lib/base/json/lenient_member.h"

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvel {
namespace {

using nlohmann::ordered_json;

// Threshold the service applies when the account never chose one.
constexpr std::uint64_t kDefaultThresholdDays = 3;

}  // namespace

RequestPath account_settings_path() { return {"v1", "settings"}; }

boost::asio::awaitable<Result<ApiResponse>> fetch_account_settings(const ApiClient& client) {
  Result<ApiResponse> reply = co_await client.get(account_settings_path());
  if (!reply) co_return std::move(reply).error();
  // Any status other than 200 becomes an error, including another success such as 201.
  co_return expect_status(std::move(*reply), 200);
}

Status render_account_settings(Output& out, const ordered_json& settings) {
  const bool enabled = json::bool_member_or(settings, "branch_freshness_enabled", false);
  // A negative or fractional number is not a day count.
  const std::uint64_t days = json::uint64_member_or(settings, "branch_freshness_threshold_days", kDefaultThresholdDays);
  return out.write(std::string("branch freshness: ") + (enabled ? "on" : "off") +
                   "\nthreshold: " + std::to_string(days) + " days\n");
}

boost::asio::awaitable<Status> show_account_settings(RunContext& run) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse settings, co_await fetch_account_settings(*run.client));
  // Under --json the whole reply goes to print_reply; the text form sees only its body.
  co_return run.json ? print_reply(run.out, settings) : render_account_settings(run.out, settings.body);
}

}  // namespace orvel

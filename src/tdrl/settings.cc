/*
 * Reads and changes the account's branch-freshness settings through the service's v1/settings
 * path. For a set verb, run_settings first sends a PATCH holding only the keys given, and needs a
 * 200 reply to it. In every case it then reads the settings back with fetch_account_settings,
 * which also needs a 200. show prints that body either as JSON or as two text lines from
 * render_account_settings. That renderer falls back to off and a 3-day threshold for any key that
 * is absent or of another type.
 */
#include "src/tdrl/settings.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;

// Threshold the service applies when the account never chose one.
constexpr std::uint64_t kDefaultThresholdDays = 3;

// The GET and the PATCH both go to this one path, built fresh on each call.
RequestPath settings_path() { return {"v1", "settings"}; }

Status show(const ordered_json& settings, bool json, Output& out) {
  return json ? print_json(out, settings) : render_account_settings(out, settings);
}

}  // namespace

boost::asio::awaitable<Result<ordered_json>> fetch_account_settings(const ApiClient& client) {
  Result<ApiResponse> reply = co_await client.get(settings_path());
  // A request that failed returns its error unchanged; only a reply that arrived is checked
  // against 200.
  if (!reply) co_return std::move(reply).error();
  Result<ApiResponse> ok = expect_status(std::move(*reply), 200);
  if (!ok) co_return std::move(ok).error();
  co_return std::move(ok->body);
}

Status render_account_settings(Output& out, const ordered_json& settings) {
  bool enabled = false;
  std::uint64_t days = kDefaultThresholdDays;
  // A body that is not an object, such as an array, keeps both defaults: off and 3 days.
  if (settings.is_object()) {
    auto flag = settings.find("branch_freshness_enabled");
    if (flag != settings.end() && flag->is_boolean()) enabled = flag->get<bool>();
    // A negative or fractional number is not a day count.
    auto threshold = settings.find("branch_freshness_threshold_days");
    // is_number_unsigned is false for -2 and 2.5, so those keep 3; 0 parses as unsigned and prints
    // as 0 days.
    if (threshold != settings.end() && threshold->is_number_unsigned())
      days = threshold->get<std::uint64_t>();
  }
  return out.write(std::string("branch freshness: ") + (enabled ? "on" : "off") +
                   "\nthreshold: " + std::to_string(days) + " days\n");
}

boost::asio::awaitable<Status> run_settings(RunContext& run, cli::SettingsCommand command) {
  const ApiClient& client = *run.client;
  if (auto* set = std::get_if<cli::SettingsCommand::Set>(&command.verb)) {
    // With neither flag given, the command fails before any request is sent.
    if (!set->branch_freshness && !set->freshness_days)
      co_return Error("set requires --branch-freshness or --freshness-days");
    ordered_json body = ordered_json::object();
    if (set->branch_freshness)
      body["branch_freshness_enabled"] = *set->branch_freshness == cli::OnOff::kOn;
    if (set->freshness_days) body["branch_freshness_threshold_days"] = *set->freshness_days;
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse patched, co_await client.patch(settings_path(), std::move(body)));
    // Only the settings read back are shown, never the PATCH reply.
    ORVEL_CO_TRY(expect_status(std::move(patched), 200));
  }
  // Both verbs reach this read: get directly, and set only after its PATCH succeeded.
  ORVEL_CO_ASSIGN_OR_RETURN(ordered_json settings, co_await fetch_account_settings(client));
  co_return show(settings, run.json, run.out);
}

}  // namespace orvel

// `tdrl settings set`.

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/json/lenient_member.h"
#include "src/tdrl/accepted_reply.h"
#include "src/tdrl/settings/account_settings.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kCheckSettings = "check them with orvel tdrl settings get";

// Only the settings read back are shown, never the PATCH reply: one that
// cannot be read takes nothing away.
Status patch_outcome(const ApiClient& client, Result<ApiResponse> patched) {
  if (!patched) {
    if (client.take_unread_reply(patched.error())) return {};
    return std::move(patched).error();
  }
  if (is_success(patched->status)) return {};
  return api_status_error(patched->status, patched->body);
}

// The text form shows a missing value as its default, which the change may
// just have replaced: settings read back are shown only whole.
Status check_read_back(const ordered_json& settings) {
  if (!json::bool_member(settings, "branch_freshness_enabled"))
    return Error("settings response missing branch_freshness_enabled");
  if (!json::uint64_member(settings, "branch_freshness_threshold_days"))
    return Error("settings response missing branch_freshness_threshold_days");
  return {};
}

boost::asio::awaitable<Status> change_account_settings(RunContext& run, ordered_json change) {
  Result<ApiResponse> patched = co_await run.client->patch(account_settings_path(), std::move(change));
  ORVEL_CO_TRY(patch_outcome(*run.client, std::move(patched)));
  Result<ApiResponse> settings = co_await fetch_account_settings(*run.client);
  if (!settings) co_return read_back_failed(kCheckSettings, settings.error());
  // The same outcome with or without `--json`: `{}` is no more the settings
  // in force than a default is.
  if (Status whole = check_read_back(settings->body); !whole)
    co_return read_back_unshown(kCheckSettings, whole.error());
  co_return run.json ? print_reply(run.out, *settings) : render_account_settings(run.out, settings->body);
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_settings_set(RunContext& run, cli::SettingsCommand::Set set) {
  if (!set.branch_freshness && !set.freshness_days)
    return async::ready<Status>(Error("set requires --branch-freshness or --freshness-days"));
  ordered_json change = ordered_json::object();
  if (set.branch_freshness) change["branch_freshness_enabled"] = *set.branch_freshness == cli::OnOff::kOn;
  if (set.freshness_days) change["branch_freshness_threshold_days"] = *set.freshness_days;
  return change_account_settings(run, std::move(change));
}

}  // namespace orvel

// `tdrl settings set`.

#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "src/tdrl/settings/account_settings.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;

boost::asio::awaitable<Status> change_account_settings(RunContext& run, ordered_json change) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse patched,
                            co_await run.client->patch(account_settings_path(), std::move(change)));
  // Only the settings read back are shown, never the PATCH reply.
  ORVEL_CO_TRY(expect_status(std::move(patched), 200));
  co_return co_await show_account_settings(run);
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

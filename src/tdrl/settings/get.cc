// `tdrl settings get`.

#include "src/tdrl/settings/account_settings.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

boost::asio::awaitable<Status> run_tdrl_settings_get(RunContext& run, cli::SettingsCommand::Get) {
  return show_account_settings(run);
}

}  // namespace orvel

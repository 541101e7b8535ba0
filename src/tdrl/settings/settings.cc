// `tdrl settings`: the sub-group's one dispatch.

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// The visit picks one runner per verb and returns its awaitable, which is awaited here. Get is
// passed by reference and Set is moved.
boost::asio::awaitable<Status> run_tdrl_settings(RunContext& run, cli::SettingsCommand command) {
  using S = cli::SettingsCommand;
  co_return co_await std::visit(
      Overloaded{
          [&](S::Get& c) { return run_tdrl_settings_get(run, c); },
          [&](S::Set& c) { return run_tdrl_settings_set(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

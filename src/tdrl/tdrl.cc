// The code-review group's one dispatch: each sub-group dispatches its verbs.

#include "src/tdrl/tdrl.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

boost::asio::awaitable<Status> run_tdrl(RunContext& run, cli::TindrelCommand command) {
  co_return co_await std::visit(
      Overloaded{
          [&](cli::SettingsCommand& c) { return run_tdrl_settings(run, std::move(c)); },
          [&](cli::RepoCommand& c) { return run_tdrl_repo(run, std::move(c)); },
          [&](cli::DiffCommand& c) { return run_tdrl_diff(run, std::move(c)); },
          [&](cli::ReleaseCommand& c) { return run_tdrl_release(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

// `tdrl release`: the sub-group's one dispatch.

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// Moves the chosen verb into its runner and awaits the awaitable<Status> that runner returns.
boost::asio::awaitable<Status> run_tdrl_release(RunContext& run, cli::ReleaseCommand command) {
  using Rel = cli::ReleaseCommand;
  // Every lambda returns the same awaitable type, as std::visit requires.
  co_return co_await std::visit(
      Overloaded{
          [&](Rel::List& c) { return run_tdrl_release_list(run, std::move(c)); },
          [&](Rel::Show& c) { return run_tdrl_release_show(run, std::move(c)); },
          [&](Rel::Create& c) { return run_tdrl_release_create(run, std::move(c)); },
          [&](Rel::Upload& c) { return run_tdrl_release_upload(run, std::move(c)); },
          [&](Rel::Publish& c) { return run_tdrl_release_publish(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

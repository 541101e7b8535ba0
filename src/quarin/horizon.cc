/*
 * Dispatches each horizon verb to its own run function, moving that verb's options out of the
 * command.
 */
#include "src/quarin/horizon.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/quarin/horizon/create.h"
#include "src/quarin/horizon/edit.h"
#include "src/quarin/horizon/ls.h"
#include "src/quarin/horizon/park.h"
#include "src/quarin/horizon/path.h"
#include "src/quarin/horizon/rank.h"
#include "src/quarin/horizon/unpark.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_horizon(RunContext& run, cli::HorizonCommand command) {
  using cli::HorizonCommand;
  // std::visit picks the lambda for whichever alternative command.verb holds; each lambda returns
  // an awaitable, which is awaited once here and its status passed on.
  co_return co_await std::visit(
      Overloaded{
          [&](HorizonCommand::Ls& c) { return run_ls(run, std::move(c)); },
          [&](HorizonCommand::Create& c) { return run_create(run, std::move(c)); },
          [&](HorizonCommand::Edit& c) { return run_edit(run, std::move(c)); },
          [&](HorizonCommand::Rank& c) { return run_rank(run, std::move(c)); },
          [&](HorizonCommand::Park& c) { return run_park(run, std::move(c)); },
          [&](HorizonCommand::Unpark& c) { return run_unpark(run, std::move(c)); },
          [&](HorizonCommand::Path& c) { return run_path(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel::quarin

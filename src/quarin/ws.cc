/*
 * Dispatches `orvel quarin ws` to the runner for its verb: run_ws visits the command's verb
 * variant and awaits the coroutine that verb's runner returns, so that runner's status becomes the
 * command's status.
 */
#include "src/quarin/ws.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/quarin/ws/create.h"
#include "src/quarin/ws/ls.h"
#include "src/quarin/ws/rank.h"
#include "src/quarin/ws/rename.h"
#include "src/quarin/ws/show.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ws(RunContext& run, cli::WsCommand command) {
  using cli::WsCommand;
  // Each lambda only builds the verb's awaitable, and this single co_await runs it; the moved
  // alternative belongs to this frame's copy of command.
  co_return co_await std::visit(
      Overloaded{
          [&](WsCommand::Ls& c) { return run_ls(run, std::move(c)); },
          [&](WsCommand::Create& c) { return run_create(run, std::move(c)); },
          [&](WsCommand::Show& c) { return run_show(run, std::move(c)); },
          [&](WsCommand::Rank& c) { return run_rank(run, std::move(c)); },
          [&](WsCommand::Rename& c) { return run_rename(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel::quarin

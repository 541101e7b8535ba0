/*
 * Sends a quorum command to the handler of its verb, moving the parsed arguments into it. It
 * returns that handler's awaitable as its own and is not a coroutine itself, so any check a
 * handler makes before its coroutine starts still runs when this is called.
 */
#include "src/tamsy/quorum/quorum.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

boost::asio::awaitable<Status> run_quorum(RunContext& run, cli::QuorumCommand command) {
  using Q = cli::QuorumCommand;
  // There is no catch-all branch, so std::visit fails to compile until every verb of the variant
  // has a line here.
  return std::visit(
      Overloaded{
          [&](Q::List& c) { return run_quorum_list(run, std::move(c)); },
          [&](Q::Show& c) { return run_quorum_show(run, std::move(c)); },
          [&](Q::Report& c) { return run_quorum_report(run, std::move(c)); },
          [&](Q::Create& c) { return run_quorum_create(run, std::move(c)); },
          [&](Q::Edit& c) { return run_quorum_edit(run, std::move(c)); },
          [&](Q::Start& c) { return run_quorum_start(run, std::move(c)); },
          [&](Q::Cancel& c) { return run_quorum_cancel(run, std::move(c)); },
          [&](Q::Rate& c) { return run_quorum_rate(run, std::move(c)); },
          [&](Q::Delete& c) { return run_quorum_delete(run, std::move(c)); },
          [&](Q::Restore& c) { return run_quorum_restore(run, std::move(c)); },
          [&](Q::Watch& c) { return run_quorum_watch(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

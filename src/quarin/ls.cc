/*
 * Turns the `ls` options into a call of list_threads. The filters go as ThreadFilters unless
 * `--waiting-on-me` is set, in which case no filters are passed at all. Cursor, limit and `--all`
 * are passed through as given.
 */
#include "src/quarin/ls.h"

#include <optional>
#include <utility>

#include "src/quarin/thread_listing.h"

namespace orvel::quarin {

namespace {

// The string members are moved out of `ls`, which leaves them empty or unspecified there; after
// this, only cursor, limit and all are read from it.
ThreadFilters filters_of(cli::QuarinCommand::Ls& ls) {
  return {.tag = std::move(ls.tag),
          .state = std::move(ls.state),
          .stage = std::move(ls.stage),
          .thread_type = std::move(ls.thread_type),
          .lane = std::move(ls.lane),
          .workstream = std::move(ls.workstream),
          .owner = std::move(ls.owner),
          .q = std::move(ls.q),
          .since = std::move(ls.since),
          .mine = ls.mine,
          .unsettled = ls.unsettled};
}

}  // namespace

boost::asio::awaitable<Status> run_ls(RunContext& run, cli::QuarinCommand::Ls ls) {
  std::optional<ThreadFilters> filters;
  if (!ls.waiting_on_me) filters = filters_of(ls);
  // run_ls is not itself a coroutine: it returns list_threads's awaitable directly, with its
  // arguments moved into that call.
  return list_threads(run, std::move(filters), std::move(ls.cursor), ls.limit, ls.all);
}

}  // namespace orvel::quarin

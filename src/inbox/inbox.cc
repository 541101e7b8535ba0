// The `inbox` group's one dispatch.

#include "src/inbox/inbox.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

// The visit yields the chosen handler's awaitable, which is awaited here while command is still
// alive; only Ls is moved, since it holds strings.
boost::asio::awaitable<Status> run_inbox(RunContext& run, cli::InboxCommand command) {
  using I = cli::InboxCommand;
  co_return co_await std::visit(
      Overloaded{
          [&](I::Ls& c) { return run_inbox_ls(run, std::move(c)); },
          [&](I::Read& c) { return run_inbox_read(run, c); },
          [&](I::Clear& c) { return run_inbox_clear(run, c); },
      },
      command.verb);
}

}  // namespace orvel

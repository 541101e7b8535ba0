// `team member`: the sub-group's one dispatch.

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/team/team.h"

namespace orvel {

boost::asio::awaitable<Status> run_team_member(RunContext& run, cli::TeamMemberCommand command) {
  using M = cli::TeamMemberCommand;
  // Each verb of command.verb is moved into its matching handler. The handler's awaitable is
  // awaited here and its Status is returned as is.
  co_return co_await std::visit(
      Overloaded{
          [&](M::Role& c) { return run_team_member_role(run, std::move(c)); },
          [&](M::Remove& c) { return run_team_member_remove(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

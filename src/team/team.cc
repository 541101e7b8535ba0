// The `team` group's one dispatch.

#include "src/team/team.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

boost::asio::awaitable<Status> run_team(RunContext& run, cli::TeamCommand command) {
  using T = cli::TeamCommand;
  co_return co_await std::visit(
      Overloaded{
          [&](T::List& c) { return run_team_list(run, c); },
          [&](T::Create& c) { return run_team_create(run, std::move(c)); },
          [&](cli::TeamInviteCommand& c) { return run_team_invite(run, std::move(c)); },
          [&](T::Invites& c) { return run_team_invites(run, std::move(c)); },
          [&](T::Members& c) { return run_team_members(run, std::move(c)); },
          [&](cli::TeamMemberCommand& c) { return run_team_member(run, std::move(c)); },
          [&](T::TransferOwner& c) { return run_team_transfer_owner(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

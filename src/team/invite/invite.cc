// `team invite`: the sub-group's one dispatch.

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/team/team.h"

namespace orvel {

// Each verb is moved into its own handler. That handler builds and sends exactly one request, and
// its Status is passed back unchanged.
boost::asio::awaitable<Status> run_team_invite(RunContext& run, cli::TeamInviteCommand command) {
  using I = cli::TeamInviteCommand;
  // std::visit calls the lambda matching the active alternative of command.verb. Every lambda
  // returns the same awaitable type, so a single co_await here covers all three verbs.
  co_return co_await std::visit(
      Overloaded{
          [&](I::Send& c) { return run_team_invite_send(run, std::move(c)); },
          [&](I::Resend& c) { return run_team_invite_resend(run, std::move(c)); },
          [&](I::Revoke& c) { return run_team_invite_revoke(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel

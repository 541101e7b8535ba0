// The `team` group's one dispatch.

#include "src/team/team.h"

#include <string>
#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "lib/base/shell_quote.h"
#include "src/client/unread_reply.h"

namespace orvel {

namespace {

using T = cli::TeamCommand;

// The command that shows what a write recorded, for a reply that could not
// be read at all; none for a write that no command shows, and for reads.
std::string shown_by(const cli::TeamInviteCommand& invite) {
  if (const auto* send = std::get_if<cli::TeamInviteCommand::Send>(&invite.verb))
    return "orvel team invites " + shell_arguments({send->args.team_id});
  return "orvel team invites";
}

std::string shown_by(const cli::TeamMemberCommand& member) {
  if (const auto* role = std::get_if<cli::TeamMemberCommand::Role>(&member.verb))
    return "orvel team members " + shell_arguments({role->args.team_id});
  return {};
}

std::string shown_by(const T& command) {
  return std::visit(Overloaded{
                        [](const T::Create&) { return std::string("orvel team list"); },
                        [](const cli::TeamInviteCommand& c) { return shown_by(c); },
                        [](const cli::TeamMemberCommand& c) { return shown_by(c); },
                        [](const T::TransferOwner& c) { return "orvel team members " + shell_arguments({c.team_id}); },
                        [](const auto&) { return std::string(); },
                    },
                    command.verb);
}

boost::asio::awaitable<Status> run_verb(RunContext& run, T command) {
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

}  // namespace

boost::asio::awaitable<Status> run_team(RunContext& run, cli::TeamCommand command) {
  // A write whose reply could not be read was accepted all the same: the
  // warning says so, and where to see what it recorded.
  const std::string see = shown_by(command);
  co_return end_unread_write(run.client, co_await run_verb(run, std::move(command)), see);
}

}  // namespace orvel

#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/team/command.h"

namespace orvel {

/// The `team` group. Each verb is one request to the auth host's account
/// interface, its reply written as JSON with or without `--json`.
boost::asio::awaitable<Status> run_team(RunContext& run, cli::TeamCommand command);

boost::asio::awaitable<Status> run_team_list(RunContext& run, cli::TeamCommand::List list);
boost::asio::awaitable<Status> run_team_create(RunContext& run, cli::TeamCommand::Create create);
boost::asio::awaitable<Status> run_team_invites(RunContext& run, cli::TeamCommand::Invites invites);
boost::asio::awaitable<Status> run_team_members(RunContext& run, cli::TeamCommand::Members members);
boost::asio::awaitable<Status> run_team_transfer_owner(RunContext& run,
                                                       cli::TeamCommand::TransferOwner transfer);

/// `team invite` and its verbs.
boost::asio::awaitable<Status> run_team_invite(RunContext& run, cli::TeamInviteCommand command);
boost::asio::awaitable<Status> run_team_invite_send(RunContext& run, cli::TeamInviteCommand::Send send);
boost::asio::awaitable<Status> run_team_invite_resend(RunContext& run,
                                                      cli::TeamInviteCommand::Resend resend);
boost::asio::awaitable<Status> run_team_invite_revoke(RunContext& run,
                                                      cli::TeamInviteCommand::Revoke revoke);

/// `team member` and its verbs.
boost::asio::awaitable<Status> run_team_member(RunContext& run, cli::TeamMemberCommand command);
boost::asio::awaitable<Status> run_team_member_role(RunContext& run, cli::TeamMemberCommand::Role role);
boost::asio::awaitable<Status> run_team_member_remove(RunContext& run,
                                                      cli::TeamMemberCommand::Remove remove);

}  // namespace orvel
